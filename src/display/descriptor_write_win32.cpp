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

#include "base/wide_text.hpp"
#include "display/descriptor_write.hpp"

namespace {

// The bytes of a character whose end has not been written yet. Callers serialise their
// writes to one descriptor (BufferedOutput holds its lock), and only standard output
// comes here.
std::array<char, 4> held_bytes{};
std::size_t held_count = 0;

// Length of the UTF-8 sequence that `lead` starts; 1 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 4;
    }
    return 1;
}

// How many bytes at the end of `text` start a character that is not complete yet.
std::size_t incomplete_tail(std::string_view text) {
    const std::size_t look = std::min<std::size_t>(text.size(), 3);
    for (std::size_t back = 1; back <= look; ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) != 0x80) {
            return sequence_length(byte) > back ? back : 0;
        }
    }
    return 0;
}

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
    const std::size_t tail = incomplete_tail(text);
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
