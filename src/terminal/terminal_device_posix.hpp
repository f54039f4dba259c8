// What the controlling terminal on POSIX (controlling_terminal()) lends the terminal rescue:
// the way back for its attributes that a signal handler may take.
#pragma once

// While raw input is on, puts back the attributes the terminal had before it; otherwise does
// nothing. Async-signal-safe, from any thread, never waits: one atomic load and one tcsetattr
// of what raw_input_on put aside before it switched.
void put_back_terminal_attributes();
