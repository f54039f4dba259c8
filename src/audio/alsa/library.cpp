#include "audio/alsa/library.hpp"

namespace {

// libasound reports every failed configuration lookup and open on standard error ("ALSA
// lib ..."); its callers get the same failure as a return value, which is all this program
// needs. The signature is the library's own, variadic.
void silent_error_handler(const char* /*file*/, int /*line*/, const char* /*function*/,
                          int /*error*/, const char* /*format*/, ...) {}  // NOLINT(cert-dcl50-cpp)

const AlsaLibrary* load_system_library() {
    const auto* library = load_function_table<AlsaLibrary>("libasound.so.2");
    if (library != nullptr) {
        library->snd_lib_error_set_handler(silent_error_handler);
    }
    return library;
}

}  // namespace

const AlsaLibrary* alsa_library() {
    static const AlsaLibrary* const library = load_system_library();
    return library;
}
