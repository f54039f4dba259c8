// Standard output on Windows: bytes go out unchanged, with no line-end translation. A
// console takes them as UTF-16 (WriteConsoleW), so the block glyphs and the middle dot
// show whatever the console's code page; a pipe or file gets the UTF-8 bytes themselves.
// Text for a console goes to its active screen buffer ("CONOUT$"): the standard output
// handle stays on the buffer that was shown at start-up, which is hidden while the
// alternate screen is a screen buffer of its own.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/utf8.hpp"
#include "base/wide_text.hpp"
#include "display/descriptor_write.hpp"

namespace {

// The bytes of a character whose end has not been written yet. Callers serialise their
// writes to one descriptor (BufferedOutput holds its lock), and only standard output
// comes here.
std::array<char, 4> held_bytes{};
std::size_t held_count = 0;

void set_errno_from_last_error() {
    switch (GetLastError()) {
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            errno = EPIPE;
            break;
        case ERROR_INVALID_HANDLE:
            errno = EBADF;
            break;
        default:
            errno = EIO;
            break;
    }
}

// The console's active screen buffer, or `fallback` when it cannot be opened.
class ActiveScreenBuffer {
  public:
    explicit ActiveScreenBuffer(HANDLE fallback)
        : opened_(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr)),
          handle_(opened_ != INVALID_HANDLE_VALUE ? opened_ : fallback) {}
    ActiveScreenBuffer(const ActiveScreenBuffer&) = delete;
    ActiveScreenBuffer& operator=(const ActiveScreenBuffer&) = delete;
    ~ActiveScreenBuffer() {
        if (opened_ != INVALID_HANDLE_VALUE) {
            CloseHandle(opened_);
        }
    }
    HANDLE handle() const { return handle_; }

  private:
    HANDLE opened_;
    HANDLE handle_;
};

long write_console(HANDLE standard_output, const char* data, std::size_t size) {
    const ActiveScreenBuffer console(standard_output);
    std::string text(held_bytes.data(), held_count);
    text.append(data, size);
    const std::size_t tail = incomplete_utf8_tail(text);
    const std::u16string wide =
        utf16_from_utf8(std::string_view(text).substr(0, text.size() - tail));
    std::size_t done = 0;
    while (done < wide.size()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
        if (WriteConsoleW(console.handle(), wide.data() + done, chunk, &written, nullptr) ==
            FALSE) {
            set_errno_from_last_error();
            return -1;
        }
        done += written;
    }
    std::memcpy(held_bytes.data(), text.data() + text.size() - tail, tail);
    held_count = tail;
    return static_cast<long>(size);
}

}  // namespace

long write_to_descriptor(int fd, const char* data, std::size_t size) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));  // NOLINT
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        errno = EBADF;
        return -1;
    }
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode) != FALSE) {
        return write_console(handle, data, size);
    }
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
    if (WriteFile(handle, data, chunk, &written, nullptr) == FALSE) {
        set_errno_from_last_error();
        return -1;
    }
    return static_cast<long>(written);
}
