// The PulseAudio client library, loaded when the program first wants a sound server
// (client_library_posix.hpp): a system without it simply has no sound server.
#pragma once

#include <pulse/pulseaudio.h>

#include "audio/client_library_posix.hpp"

// Every libpulse function the PulseAudio host calls.
#define THWACK_PULSE_FUNCTIONS(X)        \
    X(pa_channel_map_init_extend)        \
    X(pa_context_connect)                \
    X(pa_context_disconnect)             \
    X(pa_context_errno)                  \
    X(pa_context_get_server_info)        \
    X(pa_context_get_sink_info_by_name)  \
    X(pa_context_get_sink_info_list)     \
    X(pa_context_get_state)              \
    X(pa_context_new_with_proplist)      \
    X(pa_context_rttime_new)             \
    X(pa_context_set_state_callback)     \
    X(pa_context_set_subscribe_callback) \
    X(pa_context_subscribe)              \
    X(pa_context_unref)                  \
    X(pa_frame_size)                     \
    X(pa_operation_cancel)               \
    X(pa_operation_get_state)            \
    X(pa_operation_set_state_callback)   \
    X(pa_operation_unref)                \
    X(pa_proplist_free)                  \
    X(pa_proplist_gets)                  \
    X(pa_proplist_new)                   \
    X(pa_proplist_sets)                  \
    X(pa_rtclock_now)                    \
    X(pa_sample_spec_valid)              \
    X(pa_stream_begin_write)             \
    X(pa_stream_cancel_write)            \
    X(pa_stream_connect_playback)        \
    X(pa_stream_cork)                    \
    X(pa_stream_disconnect)              \
    X(pa_stream_get_state)               \
    X(pa_stream_get_time)                \
    X(pa_stream_get_timing_info)         \
    X(pa_stream_new)                     \
    X(pa_stream_set_state_callback)      \
    X(pa_stream_set_write_callback)      \
    X(pa_stream_unref)                   \
    X(pa_stream_update_timing_info)      \
    X(pa_stream_write)                   \
    X(pa_strerror)                       \
    X(pa_threaded_mainloop_free)         \
    X(pa_threaded_mainloop_get_api)      \
    X(pa_threaded_mainloop_lock)         \
    X(pa_threaded_mainloop_new)          \
    X(pa_threaded_mainloop_signal)       \
    X(pa_threaded_mainloop_start)        \
    X(pa_threaded_mainloop_stop)         \
    X(pa_threaded_mainloop_unlock)       \
    X(pa_threaded_mainloop_wait)

// The functions, each named and typed as the library declares it.
struct PulseLibrary {
    THWACK_PULSE_FUNCTIONS(THWACK_FUNCTION_MEMBER)
};

// The system's libpulse, loaded by the first call; null when it is not installed or lacks
// a function. The library stays loaded for the rest of the process.
const PulseLibrary* pulse_library();

// Loads the library named `soname` with every function; null when that is not possible.
// The table and the library are never freed. pulse_library() is this with the system's name.
const PulseLibrary* load_pulse_library(const char* soname);
