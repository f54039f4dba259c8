// The real Windows console behind ConsoleApi (Windows build only).
#pragma once

#include <windows.h>

#include "terminal/console_api.hpp"

// The process's console, through the Windows console calls.
ConsoleApi& system_console();

// The fields of a system input record that the input translation reads.
ConsoleInputRecord console_input_record(const INPUT_RECORD& record);
