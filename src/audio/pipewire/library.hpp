// The PipeWire client library, loaded when the program first wants a sound server
// (client_library_posix.hpp): a system without it simply has no native PipeWire host. Most of
// what the host does with the server's objects (the registry, the core's sync, metadata,
// building formats) goes through inline functions of the headers, over the library's own
// interfaces: only what the library exports is listed here.
#pragma once

#include <pipewire/pipewire.h>

#include "audio/client_library_posix.hpp"

// Every libpipewire function the PipeWire host calls.
#define THWACK_PIPEWIRE_FUNCTIONS(X, ...)          \
    X(pw_context_connect, __VA_ARGS__)             \
    X(pw_context_destroy, __VA_ARGS__)             \
    X(pw_context_get_data_loop, __VA_ARGS__)       \
    X(pw_context_new, __VA_ARGS__)                 \
    X(pw_core_disconnect, __VA_ARGS__)             \
    X(pw_data_loop_get_loop, __VA_ARGS__)          \
    X(pw_data_loop_get_thread, __VA_ARGS__)        \
    X(pw_get_library_version, __VA_ARGS__)         \
    X(pw_init, __VA_ARGS__)                        \
    X(pw_properties_new, __VA_ARGS__)              \
    X(pw_properties_set, __VA_ARGS__)              \
    X(pw_proxy_destroy, __VA_ARGS__)               \
    X(pw_stream_add_listener, __VA_ARGS__)         \
    X(pw_stream_connect, __VA_ARGS__)              \
    X(pw_stream_dequeue_buffer, __VA_ARGS__)       \
    X(pw_stream_destroy, __VA_ARGS__)              \
    X(pw_stream_disconnect, __VA_ARGS__)           \
    X(pw_stream_get_time_n, __VA_ARGS__)           \
    X(pw_stream_new, __VA_ARGS__)                  \
    X(pw_stream_queue_buffer, __VA_ARGS__)         \
    X(pw_stream_set_active, __VA_ARGS__)           \
    X(pw_thread_loop_destroy, __VA_ARGS__)         \
    X(pw_thread_loop_get_loop, __VA_ARGS__)        \
    X(pw_thread_loop_get_time, __VA_ARGS__)        \
    X(pw_thread_loop_lock, __VA_ARGS__)            \
    X(pw_thread_loop_new, __VA_ARGS__)             \
    X(pw_thread_loop_signal, __VA_ARGS__)          \
    X(pw_thread_loop_start, __VA_ARGS__)           \
    X(pw_thread_loop_stop, __VA_ARGS__)            \
    X(pw_thread_loop_timed_wait_full, __VA_ARGS__) \
    X(pw_thread_loop_unlock, __VA_ARGS__)

// The functions, each named and typed as the library declares it.
struct PipeWireLibrary {
    THWACK_PIPEWIRE_FUNCTIONS(THWACK_FUNCTION_MEMBER)
    // Since 1.1, where a context may run several data loops: the one that runs a connected
    // stream's process callback. Null in older libraries (whose context has one data loop);
    // typed here, as the headers built against may be older.
    pw_loop* (*pw_stream_get_data_loop)(pw_stream* stream) = nullptr;

    // Fills every member from `library`; false when one that every version has is missing.
    bool resolve(void* library) {
        resolve_function(library, pw_stream_get_data_loop, "pw_stream_get_data_loop");
        return true THWACK_PIPEWIRE_FUNCTIONS(THWACK_RESOLVE_FUNCTION, library, *this);
    }
};

// Whether `version` (pw_get_library_version's "1.4.2") is `major`.`minor` or later; false
// when it cannot be read.
bool pipewire_version_at_least(const char* version, int major, int minor);

// The system's libpipewire, loaded and initialised by the first call; null when it is not
// installed or lacks a function. The library stays loaded for the rest of the process.
const PipeWireLibrary* pipewire_library();
