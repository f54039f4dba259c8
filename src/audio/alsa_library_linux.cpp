#include "audio/alsa_library_linux.hpp"

namespace {

// libasound reports every failed configuration lookup and open on standard error ("ALSA
// lib ..."); its callers get the same failure as a return value, which is all this program
// needs. The signature is the library's own, variadic.
void silent_error_handler(const char* /*file*/, int /*line*/, const char* /*function*/,
                          int /*error*/, const char* /*format*/, ...) {}  // NOLINT(cert-dcl50-cpp)

}  // namespace

const AlsaLibrary* load_alsa_library(const char* soname) {
    const AlsaLibrary* loaded =
        load_function_table<AlsaLibrary>(soname, [](AlsaLibrary& table, void* library) {
            return true THWACK_ALSA_FUNCTIONS(THWACK_RESOLVE_FUNCTION);
        });
    if (loaded != nullptr) {
        loaded->snd_lib_error_set_handler(silent_error_handler);
    }
    return loaded;
}

const AlsaLibrary* alsa_library() {
    static const AlsaLibrary* const library = load_alsa_library("libasound.so.2");
    return library;
}
