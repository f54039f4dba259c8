// The ALSA library, loaded when the program first wants ALSA's devices
// (client_library_posix.hpp): a system without libasound simply has no ALSA device.
#pragma once

#include <alsa/asoundlib.h>

#include "audio/client_library_posix.hpp"

// Every libasound function the ALSA host calls.
#define THWACK_ALSA_FUNCTIONS(X)              \
    X(snd_card_get_index)                     \
    X(snd_card_get_name)                      \
    X(snd_device_name_free_hint)              \
    X(snd_device_name_get_hint)               \
    X(snd_device_name_hint)                   \
    X(snd_lib_error_set_handler)              \
    X(snd_pcm_avail_update)                   \
    X(snd_pcm_close)                          \
    X(snd_pcm_drop)                           \
    X(snd_pcm_hw_params)                      \
    X(snd_pcm_hw_params_any)                  \
    X(snd_pcm_hw_params_copy)                 \
    X(snd_pcm_hw_params_free)                 \
    X(snd_pcm_hw_params_get_buffer_size)      \
    X(snd_pcm_hw_params_get_channels_max)     \
    X(snd_pcm_hw_params_get_channels_min)     \
    X(snd_pcm_hw_params_get_period_size)      \
    X(snd_pcm_hw_params_get_rate_max)         \
    X(snd_pcm_hw_params_get_rate_min)         \
    X(snd_pcm_hw_params_malloc)               \
    X(snd_pcm_hw_params_set_access)           \
    X(snd_pcm_hw_params_set_buffer_size_near) \
    X(snd_pcm_hw_params_set_channels)         \
    X(snd_pcm_hw_params_set_channels_near)    \
    X(snd_pcm_hw_params_set_format)           \
    X(snd_pcm_hw_params_set_period_size_near) \
    X(snd_pcm_hw_params_set_rate)             \
    X(snd_pcm_hw_params_set_rate_near)        \
    X(snd_pcm_hw_params_test_channels)        \
    X(snd_pcm_hw_params_test_format)          \
    X(snd_pcm_open)                           \
    X(snd_pcm_prepare)                        \
    X(snd_pcm_recover)                        \
    X(snd_pcm_resume)                         \
    X(snd_pcm_sw_params)                      \
    X(snd_pcm_sw_params_current)              \
    X(snd_pcm_sw_params_free)                 \
    X(snd_pcm_sw_params_malloc)               \
    X(snd_pcm_sw_params_set_avail_min)        \
    X(snd_pcm_sw_params_set_start_threshold)  \
    X(snd_pcm_wait)                           \
    X(snd_pcm_writei)                         \
    X(snd_strerror)

// The functions, each named and typed as the library declares it.
struct AlsaLibrary {
    THWACK_ALSA_FUNCTIONS(THWACK_FUNCTION_MEMBER)
};

// The system's libasound, loaded by the first call; null when it is not installed or lacks
// a function. The library stays loaded for the rest of the process, with an error handler
// that keeps its diagnostics off standard error (which the full-screen display owns).
const AlsaLibrary* alsa_library();

// Loads the library named `soname` with every function and installs the silent error
// handler; null when that is not possible. The table and the library are never freed.
// alsa_library() is this with the system's name.
const AlsaLibrary* load_alsa_library(const char* soname);
