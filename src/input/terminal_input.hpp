// The keyboard and resize events of the controlling terminal (the console on Windows).
#pragma once

#include <memory>

#include "input/input.hpp"

// One at a time: the source owns the process's resize notification while it lives.
Result<std::unique_ptr<InputSource>, IoError> open_terminal_input();
