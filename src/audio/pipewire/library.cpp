/*
 * Loads libpipewire on first demand, initialises it and shares one function table with the whole
 * process, and compares version strings for callers that choose by the library's version.
 */
#include "audio/pipewire/library.hpp"

#include <charconv>
#include <cstring>
#include <utility>

namespace {

const PipeWireLibrary* load_system_library() {
    const auto* library = load_function_table<PipeWireLibrary>("libpipewire-0.3.so.0");
    if (library != nullptr) {
        // Once per process, before anything else of the library's.
        library->pw_init(nullptr, nullptr);
    }
    return library;
}

}  // namespace

bool pipewire_version_at_least(const char* version, int major, int minor) {
    if (version == nullptr) {
        return false;
    }
    const char* const end = version + std::strlen(version);
    int found_major = 0;
    int found_minor = 0;
    // For "1.4.2" this reads 1 and stops at the dot; the next call reads 4, and the rest is
    // ignored.
    const auto [after_major, major_error] = std::from_chars(version, end, found_major);
    if (major_error != std::errc{} || after_major == end || *after_major != '.') {
        return false;
    }
    const auto [after_minor, minor_error] = std::from_chars(after_major + 1, end, found_minor);
    if (minor_error != std::errc{}) {
        return false;
    }
    // Pairs compare major first, so 2.0 counts as later than 1.4.
    return std::pair(found_major, found_minor) >= std::pair(major, minor);
}

const PipeWireLibrary* pipewire_library() {
    // A failed load is remembered too: later calls return null without another try.
    static const PipeWireLibrary* const library = load_system_library();
    return library;
}
