// The console as the terminal device: raw input on "CONIN$", the window size on "CONOUT$".
#pragma once

#include <memory>

#include "terminal/console_api.hpp"
#include "terminal/terminal_device.hpp"

// A terminal device working through `console`, which must outlive it.
std::unique_ptr<TerminalDevice> make_console_terminal(ConsoleApi& console);
