#include "audio/pulse_library_posix.hpp"

#include <dlfcn.h>

#include <memory>

namespace {

constexpr const char* PULSE_SONAME = "libpulse.so.0";

// A function is taken from the process's global scope when something there provides it
// (a library preloaded to watch the calls, as a linked libpulse would allow), and from
// the loaded library otherwise.
void* find_function(void* library, const char* name) {
    void* function = dlsym(RTLD_DEFAULT, name);
    return function != nullptr ? function : dlsym(library, name);
}

}  // namespace

const PulseLibrary* load_pulse_library(const char* soname) {
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return nullptr;
    }
    auto table = std::make_unique<PulseLibrary>();
    bool complete = true;
#define THWACK_PULSE_RESOLVE(name)                                                        \
    table->name = reinterpret_cast<decltype(table->name)>(find_function(library, #name)); \
    complete = complete && table->name != nullptr;
    THWACK_PULSE_FUNCTIONS(THWACK_PULSE_RESOLVE)
#undef THWACK_PULSE_RESOLVE
    if (!complete) {
        dlclose(library);
        return nullptr;
    }
    return table.release();
}

const PulseLibrary* pulse_library() {
    static const PulseLibrary* const library = load_pulse_library(PULSE_SONAME);
    return library;
}
