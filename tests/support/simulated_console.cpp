/*
 * Keeps a console's screen buffers, modes and input records in memory and answers console calls on
 * them. A handle is a number mapped to either a buffer's index or the INPUT marker; several
 * handles can name one buffer. Calls that can fail first pass through enter(), which journals them
 * and applies scripted failures, then check the handle, and only then change anything. Buffers are
 * added but not removed, so the indexes behind handles stay valid. Text written without a handle
 * lands on whichever buffer is active.
 */
#include "support/simulated_console.hpp"

#include "base/utf8.hpp"

namespace {

IoError console_error(const std::string& operation, int os_code) {
    return IoError{"simulated console: " + operation + " failed", os_code};
}

constexpr int INVALID_HANDLE = 6;
constexpr int INVALID_PARAMETER = 87;

}  // namespace

// Always `width` characters long, trailing blanks included. The row must lie inside the buffer.
std::u32string SimulatedScreenBuffer::row_text(int row) const {
    std::u32string text;
    for (int column = 0; column < width; ++column) {
        text += at(column, row).character;
    }
    return text;
}

SimulatedConsole::SimulatedConsole(std::int16_t width, std::int16_t height,
                                   std::uint16_t attributes) {
    buffers_.push_back(make_buffer(width, height, attributes));
}

SimulatedScreenBuffer SimulatedConsole::make_buffer(std::int16_t width, std::int16_t height,
                                                    std::uint16_t attributes) const {
    SimulatedScreenBuffer buffer;
    buffer.width = width;
    buffer.height = height;
    buffer.attributes = attributes;
    // Cells are stored row by row, so an 80 by 24 buffer has 1920 of them and the cell at column 5
    // of row 2 is number 165.
    buffer.cells.assign(static_cast<std::size_t>(width) * height, ConsoleCell{U' ', attributes});
    // The window's right and bottom edges are inclusive: 80 by 24 gives 79 and 23.
    buffer.window = {0, 0, static_cast<std::int16_t>(width - 1),
                     static_cast<std::int16_t>(height - 1)};
    return buffer;
}

// Counts from the calls made after this one. A second script for the same operation replaces the
// first.
void SimulatedConsole::fail_call(const std::string& operation, int nth, int os_code) {
    failures_[operation] = {nth, os_code};
}

Result<void, IoError> SimulatedConsole::enter(const std::string& operation) {
    if (journal != nullptr) {
        journal->push_back(operation);
    }
    auto failure = failures_.find(operation);
    // Counts down once per call: with nth = 2 the first call leaves 1 and succeeds, the second
    // reaches 0 and fails. The entry is then erased, so the third succeeds again.
    if (failure != failures_.end() && --failure->second.first == 0) {
        const int code = failure->second.second;
        failures_.erase(failure);
        return fail(console_error(operation, code));
    }
    return {};
}

Result<SimulatedScreenBuffer*, IoError> SimulatedConsole::screen(ConsoleHandle handle) {
    auto found = handles_.find(handle.value);
    // INPUT is a marker and not an index, so it has to be turned away before buffers_ is indexed
    // with it.
    if (found == handles_.end() || found->second == INPUT) {
        return fail(console_error("handle lookup", INVALID_HANDLE));
    }
    return &buffers_[found->second];
}

// Each code point fills one cell in the buffer's current attributes. Control characters get no
// special treatment: a newline would be stored as a character.
void SimulatedConsole::write_text(std::string_view utf8) {
    SimulatedScreenBuffer& buffer = active();
    // Decoded as the program's console path decodes what it hands the console.
    for_each_code_point(utf8, [&buffer](char32_t value) {
        if (buffer.cursor.y < buffer.height) {
            buffer.at(buffer.cursor.x, buffer.cursor.y) = {value, buffer.attributes};
        }
        // Writing in column 79 of an 80-wide buffer moves the cursor to column 0 of the next row.
        // On the last row it goes back to column 0 of the same row, as nothing scrolls, and
        // further text overwrites that row.
        if (++buffer.cursor.x == buffer.width) {
            buffer.cursor.x = 0;
            if (buffer.cursor.y < buffer.height - 1) {
                ++buffer.cursor.y;
            }
        }
    });
}

Result<ConsoleHandle, IoError> SimulatedConsole::open(std::string_view device_name) {
    TRY(enter("open"));
    if (!can_open) {
        return fail(console_error("open", INVALID_HANDLE));
    }
    std::size_t target = 0;
    if (device_name == CONSOLE_INPUT_NAME) {
        target = INPUT;
    } else if (device_name == CONSOLE_OUTPUT_NAME) {
        // Bound to the buffer active at this moment; the handle keeps naming it after another
        // buffer is made active.
        target = active_;
    } else {
        return fail(console_error("open", 2));
    }
    const ConsoleHandle handle{next_handle_++};
    handles_[handle.value] = target;
    return handle;
}

void SimulatedConsole::close(ConsoleHandle handle) {
    if (journal != nullptr) {
        journal->push_back("close");
    }
    // Only the handle goes; its buffer stays, since other handles may name it. An unknown handle
    // is ignored.
    handles_.erase(handle.value);
}

Result<std::uint32_t, IoError> SimulatedConsole::get_mode(ConsoleHandle handle) {
    TRY(enter("get_mode"));
    auto found = handles_.find(handle.value);
    if (found == handles_.end()) {
        return fail(console_error("get_mode", INVALID_HANDLE));
    }
    return found->second == INPUT ? input_mode : buffers_[found->second].mode;
}

Result<void, IoError> SimulatedConsole::set_mode(ConsoleHandle handle, std::uint32_t mode) {
    TRY(enter("set_mode"));
    auto found = handles_.find(handle.value);
    if (found == handles_.end()) {
        return fail(console_error("set_mode", INVALID_HANDLE));
    }
    if (found->second == INPUT) {
        input_mode = mode;
        return {};
    }
    // Refused before the counter and the mode are touched, so output_mode_writes counts successful
    // changes of an output mode only. Input modes return earlier and aren't counted.
    if (refuses_escape_sequences && (mode & CONSOLE_ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
        return fail(console_error("set_mode", INVALID_PARAMETER));
    }
    ++output_mode_writes;
    buffers_[found->second].mode = mode;
    return {};
}

Result<ConsoleScreenBufferInfo, IoError> SimulatedConsole::get_screen_buffer_info(
    ConsoleHandle handle) {
    TRY(enter("get_screen_buffer_info"));
    auto buffer = screen(handle);
    if (!buffer) {
        return fail(buffer.error());
    }
    const SimulatedScreenBuffer& b = **buffer;
    ConsoleScreenBufferInfo info;
    info.size = {b.width, b.height};
    info.cursor_position = b.cursor;
    info.attributes = b.attributes;
    info.window = b.window;
    return info;
}

Result<void, IoError> SimulatedConsole::set_cursor_position(ConsoleHandle handle,
                                                            ConsoleCoord position) {
    TRY(enter("set_cursor_position"));
    auto buffer = screen(handle);
    if (!buffer) {
        return fail(buffer.error());
    }
    // Valid positions run from 0 to width - 1 and 0 to height - 1. A refused position leaves the
    // cursor where it was.
    if (position.x < 0 || position.y < 0 || position.x >= (*buffer)->width ||
        position.y >= (*buffer)->height) {
        return fail(console_error("set_cursor_position", INVALID_PARAMETER));
    }
    (*buffer)->cursor = position;
    return {};
}

Result<void, IoError> SimulatedConsole::set_cursor_info(ConsoleHandle handle,
                                                        ConsoleCursorInfo info) {
    TRY(enter("set_cursor_info"));
    auto buffer = screen(handle);
    if (!buffer) {
        return fail(buffer.error());
    }
    (*buffer)->cursor_info = info;
    return {};
}

Result<void, IoError> SimulatedConsole::set_text_attribute(ConsoleHandle handle,
                                                           std::uint16_t attributes) {
    TRY(enter("set_text_attribute"));
    auto buffer = screen(handle);
    if (!buffer) {
        return fail(buffer.error());
    }
    (*buffer)->attributes = attributes;
    return {};
}

Result<std::uint32_t, IoError> SimulatedConsole::fill_output_character(ConsoleHandle handle,
                                                                       char character,
                                                                       std::uint32_t length,
                                                                       ConsoleCoord start) {
    TRY(enter("fill_output_character"));
    auto buffer = screen(handle);
    if (!buffer) {
        return fail(buffer.error());
    }
    auto& cells = (*buffer)->cells;
    // The fill runs on across row ends and stops at the end of the buffer. In 80 by 24 cells, a
    // start at column 70 of row 23 is cell 1910, so a length of 20 writes and returns 10.
    const std::size_t first = (static_cast<std::size_t>(start.y) * (*buffer)->width) + start.x;
    std::uint32_t written = 0;
    for (std::size_t i = first; i < cells.size() && written < length; ++i, ++written) {
        // The cast to unsigned char keeps a negative char from turning into a huge code point.
        cells[i].character = static_cast<unsigned char>(character);
    }
    return written;
}

Result<std::uint32_t, IoError> SimulatedConsole::fill_output_attribute(ConsoleHandle handle,
                                                                       std::uint16_t attributes,
                                                                       std::uint32_t length,
                                                                       ConsoleCoord start) {
    TRY(enter("fill_output_attribute"));
    auto buffer = screen(handle);
    if (!buffer) {
        return fail(buffer.error());
    }
    // The same walk as for characters, but the characters in the cells are left alone, so clearing
    // an area takes both fills.
    auto& cells = (*buffer)->cells;
    const std::size_t first = (static_cast<std::size_t>(start.y) * (*buffer)->width) + start.x;
    std::uint32_t written = 0;
    for (std::size_t i = first; i < cells.size() && written < length; ++i, ++written) {
        cells[i].attributes = attributes;
    }
    return written;
}

Result<ConsoleHandle, IoError> SimulatedConsole::create_screen_buffer() {
    TRY(enter("create_screen_buffer"));
    // The new buffer takes its size and attributes from the active one, but not its text, mode or
    // cursor. It stays hidden until it is made active.
    const SimulatedScreenBuffer& shown = active();
    buffers_.push_back(make_buffer(shown.width, shown.height, shown.attributes));
    const ConsoleHandle handle{next_handle_++};
    handles_[handle.value] = buffers_.size() - 1;
    return handle;
}

Result<void, IoError> SimulatedConsole::set_active_screen_buffer(ConsoleHandle handle) {
    TRY(enter("set_active_screen_buffer"));
    auto found = handles_.find(handle.value);
    if (found == handles_.end() || found->second == INPUT) {
        return fail(console_error("set_active_screen_buffer", INVALID_HANDLE));
    }
    // Nothing is copied between buffers: the one left behind keeps its text and cursor and shows
    // them again when it is made active once more.
    active_ = found->second;
    return {};
}

void SimulatedConsole::resize(std::int16_t width, std::int16_t height) {
    SimulatedScreenBuffer& buffer = active();
    SimulatedScreenBuffer resized = make_buffer(width, height, buffer.attributes);
    resized.mode = buffer.mode;
    resized.cursor_info = buffer.cursor_info;
    // Replaced in place at the same index, so open handles see the new size. The text is blanked
    // and the cursor position reset, while the mode and cursor info set above survive.
    buffer = resized;
    // A size record is queued only if the program has asked for window input in the input mode.
    if ((input_mode & CONSOLE_ENABLE_WINDOW_INPUT) != 0) {
        input_records.push_back({.kind = ConsoleInputRecord::Kind::WindowBufferSize});
    }
}

// The counterpart of screen(): accepts nothing but input handles, and names the caller's operation
// in the error.
Result<void, IoError> SimulatedConsole::input_handle(ConsoleHandle handle,
                                                     const std::string& operation) {
    auto found = handles_.find(handle.value);
    if (found == handles_.end() || found->second != INPUT) {
        return fail(console_error(operation, INVALID_HANDLE));
    }
    return {};
}

Result<bool, IoError> SimulatedConsole::wait_for_input(ConsoleHandle handle,
                                                       std::uint32_t /*timeout_milliseconds*/) {
    TRY(enter("wait_for_input"));
    TRY(input_handle(handle, "wait_for_input"));
    // Never waits: an empty queue answers false at once, as if the timeout had already passed.
    return !input_records.empty();
}

Result<std::vector<ConsoleInputRecord>, IoError> SimulatedConsole::read_input(ConsoleHandle handle,
                                                                              std::size_t limit) {
    TRY(enter("read_input"));
    TRY(input_handle(handle, "read_input"));
    std::vector<ConsoleInputRecord> records;
    // Takes the oldest records first and leaves those beyond the limit for the next call. An empty
    // queue gives an empty list instead of blocking.
    while (!input_records.empty() && records.size() < limit) {
        records.push_back(input_records.front());
        input_records.pop_front();
    }
    return records;
}
