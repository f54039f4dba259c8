// The real Windows console behind ConsoleApi (Windows build only).
#pragma once

#include "display/console_api.hpp"

// The process's console, through the Windows console calls.
ConsoleApi& system_console();
