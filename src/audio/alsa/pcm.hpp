// What the host and its streams share about an ALSA PCM: the sample formats, error codes as
// device errors, and a PCM opened with its configuration space.
#pragma once

#include <memory>
#include <string>

#include "audio/alsa/library.hpp"
#include "audio/audio_host.hpp"

// ALSA's format for an encoding; SND_PCM_FORMAT_UNKNOWN for the 64-bit integers, which
// have none.
snd_pcm_format_t alsa_format_of(SampleEncoding encoding);

// A failed call's error code as a device error: a device that is missing or was unplugged
// is not available; anything else carries ALSA's own text.
DeviceError error_from_code(const AlsaLibrary& alsa, int code);
// A playback fault: the device has gone, or anything else ALSA reports.
DeviceError fault_from_code(const AlsaLibrary& alsa, int code);

struct PcmCloser {
    const AlsaLibrary* alsa;
    void operator()(snd_pcm_t* pcm) const { alsa->snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
    const AlsaLibrary* alsa;
    void operator()(snd_pcm_hw_params_t* params) const { alsa->snd_pcm_hw_params_free(params); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

struct SwParamsFree {
    const AlsaLibrary* alsa;
    void operator()(snd_pcm_sw_params_t* params) const { alsa->snd_pcm_sw_params_free(params); }
};
using SwParams = std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree>;

struct StatusFree {
    const AlsaLibrary* alsa;
    void operator()(snd_pcm_status_t* status) const { alsa->snd_pcm_status_free(status); }
};
using StatusHandle = std::unique_ptr<snd_pcm_status_t, StatusFree>;

Result<PcmHandle, DeviceError> open_pcm(const AlsaLibrary& alsa, const std::string& name);
Result<HwParams, DeviceError> new_hw_params(const AlsaLibrary& alsa);
// The whole configuration space of an open PCM, for interleaved writes.
Result<HwParams, DeviceError> configuration_space(const AlsaLibrary& alsa, snd_pcm_t* pcm);

// A PCM opened with its whole configuration space: where every question asked of a device
// begins.
struct OpenPcm {
    PcmHandle pcm;
    HwParams space;
};

Result<OpenPcm, DeviceError> open_with_space(const AlsaLibrary& alsa, const std::string& name);
