// SimulatedConsole: a Windows console in memory for the console path of the terminal layer:
// screen buffers of cells with attributes, a cursor, input and output modes. It can refuse
// escape-sequence processing, be impossible to open, or fail a chosen call. Its input buffer
// holds records; like newer console hosts it tells of a resize only while window input is on.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/console_api.hpp"

struct ConsoleCell {
    char32_t character = U' ';
    std::uint16_t attributes = 0;
};

struct SimulatedScreenBuffer {
    std::int16_t width = 0;
    std::int16_t height = 0;
    std::vector<ConsoleCell> cells;
    ConsoleCoord cursor;
    std::uint16_t attributes = 0;
    ConsoleCursorInfo cursor_info{25, true};
    std::uint32_t mode = 0x0003;  // processed output, wrap at end of line
    ConsoleRect window;

    ConsoleCell& at(int column, int row) { return cells[(row * width) + column]; }
    const ConsoleCell& at(int column, int row) const { return cells[(row * width) + column]; }
    std::u32string row_text(int row) const;
};

class SimulatedConsole final : public ConsoleApi {
  public:
    // A buffer of `width` by `height` cells, all of it visible, filled with `attributes`.
    SimulatedConsole(std::int16_t width, std::int16_t height, std::uint16_t attributes);

    // Set-up.
    bool can_open = true;                   // false: no console attached
    bool refuses_escape_sequences = false;  // output mode writes with the flag fail
    std::uint32_t input_mode = 0x01F7;      // as a fresh console has it
    // The `nth` call (1-based, counted from now) of the named operation fails with `os_code`.
    void fail_call(const std::string& operation, int nth = 1, int os_code = 31);

    // Every call made, by name, in order; shared with a RecordingOutput to see the order
    // of flushes and console calls.
    std::vector<std::string>* journal = nullptr;

    SimulatedScreenBuffer& active() { return buffers_[active_]; }
    const SimulatedScreenBuffer& active() const { return buffers_[active_]; }
    std::size_t active_index() const { return active_; }
    std::size_t buffer_count() const { return buffers_.size(); }
    int open_handle_count() const { return static_cast<int>(handles_.size()); }
    std::uint32_t output_mode_writes = 0;

    // Records waiting in the input buffer, oldest first.
    std::deque<ConsoleInputRecord> input_records;
    // The user resizes the window: the active buffer takes the new size, cleared, and a
    // window-buffer-size record is queued if the input mode has window input on.
    void resize(std::int16_t width, std::int16_t height);

    // Text written to standard output: it lands in the active buffer at the cursor with the
    // attributes in force, wrapping at the buffer's width, as a console shows it.
    void write_text(std::string_view utf8);

    Result<ConsoleHandle, IoError> open(std::string_view device_name) override;
    void close(ConsoleHandle handle) override;
    Result<std::uint32_t, IoError> get_mode(ConsoleHandle handle) override;
    Result<void, IoError> set_mode(ConsoleHandle handle, std::uint32_t mode) override;
    Result<ConsoleScreenBufferInfo, IoError> get_screen_buffer_info(ConsoleHandle handle) override;
    Result<void, IoError> set_cursor_position(ConsoleHandle handle, ConsoleCoord position) override;
    Result<void, IoError> set_cursor_info(ConsoleHandle handle, ConsoleCursorInfo info) override;
    Result<void, IoError> set_text_attribute(ConsoleHandle handle,
                                             std::uint16_t attributes) override;
    Result<std::uint32_t, IoError> fill_output_character(ConsoleHandle handle, char character,
                                                         std::uint32_t length,
                                                         ConsoleCoord start) override;
    Result<std::uint32_t, IoError> fill_output_attribute(ConsoleHandle handle,
                                                         std::uint16_t attributes,
                                                         std::uint32_t length,
                                                         ConsoleCoord start) override;
    Result<ConsoleHandle, IoError> create_screen_buffer() override;
    Result<void, IoError> set_active_screen_buffer(ConsoleHandle handle) override;
    // Never waits: true when records wait.
    Result<bool, IoError> wait_for_input(ConsoleHandle handle,
                                         std::uint32_t timeout_milliseconds) override;
    Result<std::vector<ConsoleInputRecord>, IoError> read_input(ConsoleHandle handle,
                                                                std::size_t limit) override;

  private:
    static constexpr std::size_t INPUT = static_cast<std::size_t>(-1);

    Result<void, IoError> enter(const std::string& operation);
    Result<SimulatedScreenBuffer*, IoError> screen(ConsoleHandle handle);
    Result<void, IoError> input_handle(ConsoleHandle handle, const std::string& operation);
    SimulatedScreenBuffer make_buffer(std::int16_t width, std::int16_t height,
                                      std::uint16_t attributes) const;

    std::vector<SimulatedScreenBuffer> buffers_;
    std::size_t active_ = 0;
    std::map<std::uintptr_t, std::size_t> handles_;  // handle -> buffer index, or INPUT
    std::uintptr_t next_handle_ = 0x40;
    std::map<std::string, std::pair<int, int>> failures_;  // operation -> (calls left, code)
};
