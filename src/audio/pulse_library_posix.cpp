/*
 * Fills the table of libpulse functions by name.
 */
#include "audio/pulse_library_posix.hpp"

const PulseLibrary* load_pulse_library(const char* soname) {
    return load_function_table<PulseLibrary>(soname, [](PulseLibrary& table, void* library) {
        return true THWACK_PULSE_FUNCTIONS(THWACK_RESOLVE_FUNCTION);
    });
}

const PulseLibrary* pulse_library() {
    // A failed load is kept too: later calls return null without retrying.
    static const PulseLibrary* const library = load_pulse_library("libpulse.so.0");
    return library;
}
