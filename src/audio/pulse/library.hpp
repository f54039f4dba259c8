// The PulseAudio client library, loaded when the program first wants a sound server
// (client_library_posix.hpp): a system without it simply has no sound server.
#pragma once

#include <pulse/pulseaudio.h>

#include "audio/client_library_posix.hpp"

// Every libpulse function the PulseAudio host calls.
#define THWACK_PULSE_FUNCTIONS(X, ...)                \
    X(pa_channel_map_init_extend, __VA_ARGS__)        \
    X(pa_context_connect, __VA_ARGS__)                \
    X(pa_context_disconnect, __VA_ARGS__)             \
    X(pa_context_errno, __VA_ARGS__)                  \
    X(pa_context_get_server_info, __VA_ARGS__)        \
    X(pa_context_get_sink_info_by_name, __VA_ARGS__)  \
    X(pa_context_get_sink_info_list, __VA_ARGS__)     \
    X(pa_context_get_state, __VA_ARGS__)              \
    X(pa_context_new_with_proplist, __VA_ARGS__)      \
    X(pa_context_rttime_new, __VA_ARGS__)             \
    X(pa_context_set_state_callback, __VA_ARGS__)     \
    X(pa_context_set_subscribe_callback, __VA_ARGS__) \
    X(pa_context_subscribe, __VA_ARGS__)              \
    X(pa_context_unref, __VA_ARGS__)                  \
    X(pa_frame_size, __VA_ARGS__)                     \
    X(pa_operation_cancel, __VA_ARGS__)               \
    X(pa_operation_get_state, __VA_ARGS__)            \
    X(pa_operation_set_state_callback, __VA_ARGS__)   \
    X(pa_operation_unref, __VA_ARGS__)                \
    X(pa_proplist_free, __VA_ARGS__)                  \
    X(pa_proplist_gets, __VA_ARGS__)                  \
    X(pa_proplist_new, __VA_ARGS__)                   \
    X(pa_proplist_sets, __VA_ARGS__)                  \
    X(pa_rtclock_now, __VA_ARGS__)                    \
    X(pa_sample_spec_valid, __VA_ARGS__)              \
    X(pa_stream_begin_write, __VA_ARGS__)             \
    X(pa_stream_cancel_write, __VA_ARGS__)            \
    X(pa_stream_connect_playback, __VA_ARGS__)        \
    X(pa_stream_cork, __VA_ARGS__)                    \
    X(pa_stream_disconnect, __VA_ARGS__)              \
    X(pa_stream_flush, __VA_ARGS__)                   \
    X(pa_stream_get_buffer_attr, __VA_ARGS__)         \
    X(pa_stream_get_device_index, __VA_ARGS__)        \
    X(pa_stream_get_state, __VA_ARGS__)               \
    X(pa_stream_get_timing_info, __VA_ARGS__)         \
    X(pa_stream_new, __VA_ARGS__)                     \
    X(pa_stream_set_state_callback, __VA_ARGS__)      \
    X(pa_stream_set_write_callback, __VA_ARGS__)      \
    X(pa_stream_unref, __VA_ARGS__)                   \
    X(pa_stream_update_timing_info, __VA_ARGS__)      \
    X(pa_stream_write, __VA_ARGS__)                   \
    X(pa_strerror, __VA_ARGS__)                       \
    X(pa_threaded_mainloop_free, __VA_ARGS__)         \
    X(pa_threaded_mainloop_get_api, __VA_ARGS__)      \
    X(pa_threaded_mainloop_lock, __VA_ARGS__)         \
    X(pa_threaded_mainloop_new, __VA_ARGS__)          \
    X(pa_threaded_mainloop_signal, __VA_ARGS__)       \
    X(pa_threaded_mainloop_start, __VA_ARGS__)        \
    X(pa_threaded_mainloop_stop, __VA_ARGS__)         \
    X(pa_threaded_mainloop_unlock, __VA_ARGS__)       \
    X(pa_threaded_mainloop_wait, __VA_ARGS__)

// The functions, each named and typed as the library declares it.
struct PulseLibrary {
    THWACK_PULSE_FUNCTIONS(THWACK_FUNCTION_MEMBER)

    // Fills every member from `library`; false when one is missing.
    bool resolve(void* library) {
        return true THWACK_PULSE_FUNCTIONS(THWACK_RESOLVE_FUNCTION, library, *this);
    }
};

// The system's libpulse, loaded by the first call; null when it is not installed or lacks
// a function. The library stays loaded for the rest of the process.
const PulseLibrary* pulse_library();
