// Writes to a closed pipe (standard output piped into a program that has ended) must fail
// like any other write, so the run reports them, instead of the process dying silently
// with the terminal still taken over.
#pragma once

void make_closed_pipes_fail_writes();
