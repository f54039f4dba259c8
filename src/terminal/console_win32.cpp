/*
 * Carries out the ConsoleApi calls with the Windows console functions, converting handles,
 * coordinates and input records between the portable types and the system's own on the way in and
 * out. A call that fails comes back as an IoError made from the system's last error. The class
 * keeps no state: a handle from open or create_screen_buffer belongs to the caller, who passes it
 * to the later calls and at the end to close. For input, wait_for_input reports that records are
 * there, and read_input takes them out and turns each into a portable record through
 * console_input_record.
 */
#include "terminal/console_win32.hpp"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/system_error_text.hpp"
#include "base/wide_text.hpp"

namespace {

// Undoes console_handle: the integer is as wide as a pointer, so the round trip gives back the
// same HANDLE, INVALID_HANDLE_VALUE included.
HANDLE handle_of(ConsoleHandle handle) {
    return reinterpret_cast<HANDLE>(handle.value);  // NOLINT(performance-no-int-to-ptr)
}

ConsoleHandle console_handle(HANDLE handle) {
    return ConsoleHandle{reinterpret_cast<std::uintptr_t>(handle)};
}

COORD coord_of(ConsoleCoord position) {
    return COORD{position.x, position.y};
}

// The system call is made while the argument is evaluated, so the last error is read right after
// it, before another call can overwrite it. Calls that return a value besides success make their
// own test instead.
Result<void, IoError> checked(BOOL succeeded, std::string_view what) {
    if (succeeded == FALSE) {
        return fail(last_system_io_error(what));
    }
    return {};
}

class WindowsConsole final : public ConsoleApi {
  public:
    Result<ConsoleHandle, IoError> open(std::string_view device_name) override {
        const std::u16string name = utf16_from_utf8(device_name);
        // wchar_t is 16 bits wide on Windows, so the UTF-16 units pass through the cast unchanged.
        HANDLE handle = CreateFileW(
            reinterpret_cast<const wchar_t*>(name.c_str()), GENERIC_READ | GENERIC_WRITE,
            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        // CreateFileW reports failure as INVALID_HANDLE_VALUE, not as null.
        if (handle == INVALID_HANDLE_VALUE) {
            return fail(
                last_system_io_error("cannot open the console " + std::string(device_name)));
        }
        return console_handle(handle);
    }

    void close(ConsoleHandle handle) override { CloseHandle(handle_of(handle)); }

    Result<std::uint32_t, IoError> get_mode(ConsoleHandle handle) override {
        DWORD mode = 0;
        if (GetConsoleMode(handle_of(handle), &mode) == FALSE) {
            return fail(last_system_io_error("cannot read the console mode"));
        }
        return static_cast<std::uint32_t>(mode);
    }

    Result<void, IoError> set_mode(ConsoleHandle handle, std::uint32_t mode) override {
        return checked(SetConsoleMode(handle_of(handle), mode), "cannot set the console mode");
    }

    Result<ConsoleScreenBufferInfo, IoError> get_screen_buffer_info(ConsoleHandle handle) override {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (GetConsoleScreenBufferInfo(handle_of(handle), &info) == FALSE) {
            return fail(last_system_io_error("cannot read the console screen buffer"));
        }
        ConsoleScreenBufferInfo result;
        result.size = {info.dwSize.X, info.dwSize.Y};
        result.cursor_position = {info.dwCursorPosition.X, info.dwCursorPosition.Y};
        result.attributes = info.wAttributes;
        // Edges count cells of the whole buffer, not of the screen: a 30-row window scrolled down
        // by 100 rows has top 100 and bottom 129.
        result.window = {info.srWindow.Left, info.srWindow.Top, info.srWindow.Right,
                         info.srWindow.Bottom};
        return result;
    }

    Result<void, IoError> set_cursor_position(ConsoleHandle handle,
                                              ConsoleCoord position) override {
        return checked(SetConsoleCursorPosition(handle_of(handle), coord_of(position)),
                       "cannot move the console cursor");
    }

    Result<void, IoError> set_cursor_info(ConsoleHandle handle, ConsoleCursorInfo info) override {
        // One call sets both fields, so hiding the cursor still needs a valid size.
        const CONSOLE_CURSOR_INFO cursor{info.size, info.visible ? TRUE : FALSE};
        return checked(SetConsoleCursorInfo(handle_of(handle), &cursor),
                       "cannot set the console cursor");
    }

    Result<void, IoError> set_text_attribute(ConsoleHandle handle,
                                             std::uint16_t attributes) override {
        return checked(SetConsoleTextAttribute(handle_of(handle), attributes),
                       "cannot set the console text attributes");
    }

    Result<std::uint32_t, IoError> fill_output_character(ConsoleHandle handle, char character,
                                                         std::uint32_t length,
                                                         ConsoleCoord start) override {
        DWORD written = 0;
        // The fill runs on from the end of a row to the start of the next: in an 80-column buffer,
        // 160 cells from column 0 of row 5 cover rows 5 and 6. It stops at the end of the buffer,
        // so the number written can be below `length`.
        if (FillConsoleOutputCharacterA(handle_of(handle), character, length, coord_of(start),
                                        &written) == FALSE) {
            return fail(last_system_io_error("cannot clear the console"));
        }
        return static_cast<std::uint32_t>(written);
    }

    Result<std::uint32_t, IoError> fill_output_attribute(ConsoleHandle handle,
                                                         std::uint16_t attributes,
                                                         std::uint32_t length,
                                                         ConsoleCoord start) override {
        DWORD written = 0;
        // Filling characters leaves the colours as they were, so a full clear needs this call as
        // well, over the same cells.
        if (FillConsoleOutputAttribute(handle_of(handle), attributes, length, coord_of(start),
                                       &written) == FALSE) {
            return fail(last_system_io_error("cannot clear the console's colours"));
        }
        return static_cast<std::uint32_t>(written);
    }

    Result<ConsoleHandle, IoError> create_screen_buffer() override {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        // The new buffer stays off the screen until set_active_screen_buffer is given its handle.
        HANDLE handle = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                                  CONSOLE_TEXTMODE_BUFFER, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            return fail(last_system_io_error("cannot create a console screen buffer"));
        }
        return console_handle(handle);
    }

    Result<void, IoError> set_active_screen_buffer(ConsoleHandle handle) override {
        return checked(SetConsoleActiveScreenBuffer(handle_of(handle)),
                       "cannot switch the console screen buffer");
    }

    Result<bool, IoError> wait_for_input(ConsoleHandle handle,
                                         std::uint32_t timeout_milliseconds) override {
        // Waiting takes nothing out of the queue: until read_input removes the records, the next
        // wait returns true at once. A time-out of 0 only polls.
        const DWORD outcome = WaitForSingleObject(handle_of(handle), timeout_milliseconds);
        if (outcome == WAIT_TIMEOUT) {
            return false;
        }
        if (outcome != WAIT_OBJECT_0) {
            return fail(last_system_io_error("cannot wait for console input"));
        }
        return true;
    }

    Result<std::vector<ConsoleInputRecord>, IoError> read_input(ConsoleHandle handle,
                                                                std::size_t limit) override {
        DWORD waiting = 0;
        if (GetNumberOfConsoleInputEvents(handle_of(handle), &waiting) == FALSE) {
            return fail(last_system_io_error("cannot read console input"));
        }
        // With 5 records waiting and a limit of 3, this asks for 3 and leaves 2 queued for the
        // next call.
        std::vector<INPUT_RECORD> records(std::min<std::size_t>(waiting, limit));
        // ReadConsoleInputW blocks until there is a record, so with nothing waiting, or a limit of
        // 0, it must not be reached.
        if (records.empty()) {
            return std::vector<ConsoleInputRecord>{};
        }
        DWORD count = 0;
        if (ReadConsoleInputW(handle_of(handle), records.data(), static_cast<DWORD>(records.size()),
                              &count) == FALSE) {
            return fail(last_system_io_error("cannot read console input"));
        }
        std::vector<ConsoleInputRecord> read;
        read.reserve(count);
        // Only the first `count` entries were filled in by the system.
        for (DWORD i = 0; i < count; ++i) {
            read.push_back(console_input_record(records[i]));
        }
        return read;
    }
};

}  // namespace

// Built on the first call and kept until the process ends; callers share it and do not own it.
ConsoleApi& system_console() {
    static WindowsConsole console;
    return console;
}

ConsoleInputRecord console_input_record(const INPUT_RECORD& record) {
    ConsoleInputRecord read;
    // EventType tells which member of the Event union is valid, so no other may be read.
    switch (record.EventType) {
        case KEY_EVENT: {
            const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
            read.kind = ConsoleInputRecord::Kind::Key;
            read.key_down = key.bKeyDown != FALSE;
            read.repeat_count = key.wRepeatCount;
            read.virtual_key_code = key.wVirtualKeyCode;
            // The records come from the wide-character read, so UnicodeChar is the member of uChar
            // that is set.
            read.character = static_cast<char16_t>(key.uChar.UnicodeChar);
            read.control_key_state = key.dwControlKeyState;
            break;
        }
        // Only the fact of the change is passed on; the size in the record is not copied.
        case WINDOW_BUFFER_SIZE_EVENT:
            read.kind = ConsoleInputRecord::Kind::WindowBufferSize;
            break;
        // Other events, such as mouse and focus records, keep Kind::Other and the default fields,
        // so each system record still yields one portable record.
        default:
            break;
    }
    return read;
}
