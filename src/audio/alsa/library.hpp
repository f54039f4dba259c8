// The ALSA library, loaded when the program first wants ALSA's devices
// (client_library_posix.hpp): a system without libasound simply has no ALSA device.
#pragma once

#include <alsa/asoundlib.h>

#include "audio/client_library_posix.hpp"

// Every libasound function the ALSA host calls.
#define THWACK_ALSA_FUNCTIONS(X, ...)                      \
    X(snd_card_get_index, __VA_ARGS__)                     \
    X(snd_card_get_name, __VA_ARGS__)                      \
    X(snd_device_name_free_hint, __VA_ARGS__)              \
    X(snd_device_name_get_hint, __VA_ARGS__)               \
    X(snd_device_name_hint, __VA_ARGS__)                   \
    X(snd_lib_error_set_handler, __VA_ARGS__)              \
    X(snd_pcm_avail_update, __VA_ARGS__)                   \
    X(snd_pcm_close, __VA_ARGS__)                          \
    X(snd_pcm_drop, __VA_ARGS__)                           \
    X(snd_pcm_hw_params, __VA_ARGS__)                      \
    X(snd_pcm_hw_params_any, __VA_ARGS__)                  \
    X(snd_pcm_hw_params_can_pause, __VA_ARGS__)            \
    X(snd_pcm_hw_params_copy, __VA_ARGS__)                 \
    X(snd_pcm_hw_params_free, __VA_ARGS__)                 \
    X(snd_pcm_hw_params_get_buffer_size, __VA_ARGS__)      \
    X(snd_pcm_hw_params_get_channels_max, __VA_ARGS__)     \
    X(snd_pcm_hw_params_get_channels_min, __VA_ARGS__)     \
    X(snd_pcm_hw_params_get_period_size, __VA_ARGS__)      \
    X(snd_pcm_hw_params_get_rate_max, __VA_ARGS__)         \
    X(snd_pcm_hw_params_get_rate_min, __VA_ARGS__)         \
    X(snd_pcm_hw_params_malloc, __VA_ARGS__)               \
    X(snd_pcm_hw_params_set_access, __VA_ARGS__)           \
    X(snd_pcm_hw_params_set_buffer_size_near, __VA_ARGS__) \
    X(snd_pcm_hw_params_set_channels, __VA_ARGS__)         \
    X(snd_pcm_hw_params_set_channels_near, __VA_ARGS__)    \
    X(snd_pcm_hw_params_set_format, __VA_ARGS__)           \
    X(snd_pcm_hw_params_set_period_size_near, __VA_ARGS__) \
    X(snd_pcm_hw_params_set_rate, __VA_ARGS__)             \
    X(snd_pcm_hw_params_set_rate_near, __VA_ARGS__)        \
    X(snd_pcm_hw_params_test_channels, __VA_ARGS__)        \
    X(snd_pcm_hw_params_test_format, __VA_ARGS__)          \
    X(snd_pcm_open, __VA_ARGS__)                           \
    X(snd_pcm_pause, __VA_ARGS__)                          \
    X(snd_pcm_poll_descriptors, __VA_ARGS__)               \
    X(snd_pcm_poll_descriptors_count, __VA_ARGS__)         \
    X(snd_pcm_prepare, __VA_ARGS__)                        \
    X(snd_pcm_recover, __VA_ARGS__)                        \
    X(snd_pcm_resume, __VA_ARGS__)                         \
    X(snd_pcm_state, __VA_ARGS__)                          \
    X(snd_pcm_sw_params, __VA_ARGS__)                      \
    X(snd_pcm_sw_params_current, __VA_ARGS__)              \
    X(snd_pcm_sw_params_free, __VA_ARGS__)                 \
    X(snd_pcm_sw_params_malloc, __VA_ARGS__)               \
    X(snd_pcm_sw_params_set_avail_min, __VA_ARGS__)        \
    X(snd_pcm_sw_params_set_start_threshold, __VA_ARGS__)  \
    X(snd_pcm_wait, __VA_ARGS__)                           \
    X(snd_pcm_writei, __VA_ARGS__)                         \
    X(snd_strerror, __VA_ARGS__)

// The functions, each named and typed as the library declares it.
struct AlsaLibrary {
    THWACK_ALSA_FUNCTIONS(THWACK_FUNCTION_MEMBER)

    // Fills every member from `library`; false when one is missing.
    bool resolve(void* library) {
        return true THWACK_ALSA_FUNCTIONS(THWACK_RESOLVE_FUNCTION, library, *this);
    }
};

// The system's libasound, loaded by the first call; null when it is not installed or lacks
// a function. The library stays loaded for the rest of the process, with an error handler
// that keeps its diagnostics off standard error (which the full-screen display owns).
const AlsaLibrary* alsa_library();
