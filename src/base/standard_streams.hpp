// The standard streams made ready, once, first thing in main: they carry the program's bytes
// unchanged (no "\n" becomes "\r\n" on Windows), and a write to a pipe whose reader has gone
// fails like any other write, so it is reported instead of ending the process unseen (with
// the terminal still taken over).
#pragma once

void prepare_standard_streams();
