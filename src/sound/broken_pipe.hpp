// Writes to a pipe whose reader has gone fail with an error instead of ending the process.
#pragma once

void ignore_broken_pipe_signal();
