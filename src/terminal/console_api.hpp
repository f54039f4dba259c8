// ConsoleApi: the Windows console calls the console path of the terminal layer needs,
// with small types of our own so the logic above it builds and is tested on any host.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"
#include "base/result.hpp"

struct ConsoleHandle {
    std::uintptr_t value = 0;
    friend bool operator==(const ConsoleHandle&, const ConsoleHandle&) = default;
};

struct ConsoleCoord {
    std::int16_t x = 0;
    std::int16_t y = 0;
    friend bool operator==(const ConsoleCoord&, const ConsoleCoord&) = default;
};

// Inclusive edges, as the console reports its window.
struct ConsoleRect {
    std::int16_t left = 0;
    std::int16_t top = 0;
    std::int16_t right = 0;
    std::int16_t bottom = 0;
};

struct ConsoleScreenBufferInfo {
    ConsoleCoord size;
    ConsoleCoord cursor_position;
    std::uint16_t attributes = 0;
    ConsoleRect window;
};

struct ConsoleCursorInfo {
    std::uint32_t size = 0;  // percent of the cell, 1 to 100
    bool visible = false;
    friend bool operator==(const ConsoleCursorInfo&, const ConsoleCursorInfo&) = default;
};

// Console mode flags used by the terminal layer.
inline constexpr std::uint32_t CONSOLE_ENABLE_PROCESSED_INPUT = 0x0001;
inline constexpr std::uint32_t CONSOLE_ENABLE_LINE_INPUT = 0x0002;
inline constexpr std::uint32_t CONSOLE_ENABLE_ECHO_INPUT = 0x0004;
// Without it, newer console hosts send no window-buffer-size records.
inline constexpr std::uint32_t CONSOLE_ENABLE_WINDOW_INPUT = 0x0008;
inline constexpr std::uint32_t CONSOLE_ENABLE_VIRTUAL_TERMINAL_PROCESSING = 0x0004;

// One record of the console input buffer, as ReadConsoleInputW gives it.
struct ConsoleInputRecord {
    enum class Kind { Key, WindowBufferSize, Other };
    Kind kind = Kind::Other;
    // The rest describes key records only.
    bool key_down = false;
    std::uint16_t repeat_count = 0;
    std::uint16_t virtual_key_code = 0;
    char16_t character = 0;  // one UTF-16 unit, 0 for none
    std::uint32_t control_key_state = 0;
};

inline constexpr std::string_view CONSOLE_INPUT_NAME = "CONIN$";
inline constexpr std::string_view CONSOLE_OUTPUT_NAME = "CONOUT$";

// Every failure carries the system's error code (GetLastError) in IoError::os_code.
class ConsoleApi {
  public:
    virtual ~ConsoleApi() = default;

    // CreateFileW on a console device name (CONSOLE_INPUT_NAME or CONSOLE_OUTPUT_NAME): read
    // and write access, shared for reading and writing, open-existing.
    virtual Result<ConsoleHandle, IoError> open(std::string_view device_name) = 0;
    virtual void close(ConsoleHandle handle) = 0;

    virtual Result<std::uint32_t, IoError> get_mode(ConsoleHandle handle) = 0;
    virtual Result<void, IoError> set_mode(ConsoleHandle handle, std::uint32_t mode) = 0;
    virtual Result<ConsoleScreenBufferInfo, IoError> get_screen_buffer_info(
        ConsoleHandle handle) = 0;
    virtual Result<void, IoError> set_cursor_position(ConsoleHandle handle,
                                                      ConsoleCoord position) = 0;
    virtual Result<void, IoError> set_cursor_info(ConsoleHandle handle, ConsoleCursorInfo info) = 0;
    virtual Result<void, IoError> set_text_attribute(ConsoleHandle handle,
                                                     std::uint16_t attributes) = 0;
    // FillConsoleOutputCharacterA / FillConsoleOutputAttribute: the number of cells written.
    virtual Result<std::uint32_t, IoError> fill_output_character(ConsoleHandle handle,
                                                                 char character,
                                                                 std::uint32_t length,
                                                                 ConsoleCoord start) = 0;
    virtual Result<std::uint32_t, IoError> fill_output_attribute(ConsoleHandle handle,
                                                                 std::uint16_t attributes,
                                                                 std::uint32_t length,
                                                                 ConsoleCoord start) = 0;
    // CreateConsoleScreenBuffer: read and write access, shared for reading and writing, an
    // inheritable handle, a text-mode buffer.
    virtual Result<ConsoleHandle, IoError> create_screen_buffer() = 0;
    virtual Result<void, IoError> set_active_screen_buffer(ConsoleHandle handle) = 0;
    // WaitForSingleObject on an input handle: true when records wait, false at the time-out.
    virtual Result<bool, IoError> wait_for_input(ConsoleHandle handle,
                                                 std::uint32_t timeout_milliseconds) = 0;
    // ReadConsoleInputW of at most `limit` of the records that wait; none when none wait, so
    // it never blocks.
    virtual Result<std::vector<ConsoleInputRecord>, IoError> read_input(ConsoleHandle handle,
                                                                        std::size_t limit) = 0;
};
