#include "audio/alsa_library_linux.hpp"

#include <dlfcn.h>

#include <memory>

namespace {

constexpr const char* ALSA_SONAME = "libasound.so.2";

// A function is taken from the process's global scope when something there provides it
// (a library preloaded to watch the calls, as a linked libasound would allow), and from
// the loaded library otherwise.
void* find_function(void* library, const char* name) {
    void* function = dlsym(RTLD_DEFAULT, name);
    return function != nullptr ? function : dlsym(library, name);
}

// libasound reports every failed configuration lookup and open on standard error ("ALSA
// lib ..."); its callers get the same failure as a return value, which is all this program
// needs. The signature is the library's own, variadic.
void silent_error_handler(const char* /*file*/, int /*line*/, const char* /*function*/,
                          int /*error*/, const char* /*format*/, ...) {}  // NOLINT(cert-dcl50-cpp)

}  // namespace

const AlsaLibrary* load_alsa_library(const char* soname) {
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return nullptr;
    }
    auto table = std::make_unique<AlsaLibrary>();
    bool complete = true;
#define THWACK_ALSA_RESOLVE(name)                                                         \
    table->name = reinterpret_cast<decltype(table->name)>(find_function(library, #name)); \
    complete = complete && table->name != nullptr;
    THWACK_ALSA_FUNCTIONS(THWACK_ALSA_RESOLVE)
#undef THWACK_ALSA_RESOLVE
    if (!complete) {
        dlclose(library);
        return nullptr;
    }
    table->snd_lib_error_set_handler(silent_error_handler);
    return table.release();
}

const AlsaLibrary* alsa_library() {
    static const AlsaLibrary* const library = load_alsa_library(ALSA_SONAME);
    return library;
}
