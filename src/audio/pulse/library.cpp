/*
 * Keeps one libpulse function table per process; a failed load is not retried.
 */
#include "audio/pulse/library.hpp"

const PulseLibrary* pulse_library() {
    static const PulseLibrary* const library = load_function_table<PulseLibrary>("libpulse.so.0");
    return library;
}
