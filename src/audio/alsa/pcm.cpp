/*
 * Turns a device name into an open playback PCM paired with the hardware configurations it can
 * take, and translates sample encodings and error codes between ALSA and the program. Opening runs
 * in a fixed order: the PCM first, then a parameter object filled from it, then the narrowing to
 * interleaved access. Each resource goes into an owning handle as soon as it exists, so a later
 * failure releases it.
 */
#include "audio/alsa/pcm.hpp"

#include <cerrno>
#include <utility>

// The multi-byte formats are ALSA's native-endian names, so samples go out in the machine's own
// byte order.
snd_pcm_format_t alsa_format_of(SampleEncoding encoding) {
    switch (encoding) {
        case SampleEncoding::I8:
            return SND_PCM_FORMAT_S8;
        case SampleEncoding::I16:
            return SND_PCM_FORMAT_S16;
        case SampleEncoding::I24:
            return SND_PCM_FORMAT_S24;  // in the low three bytes of a 32-bit word
        case SampleEncoding::I32:
            return SND_PCM_FORMAT_S32;
        case SampleEncoding::U8:
            return SND_PCM_FORMAT_U8;
        case SampleEncoding::U16:
            return SND_PCM_FORMAT_U16;
        case SampleEncoding::U24:
            return SND_PCM_FORMAT_U24;
        case SampleEncoding::U32:
            return SND_PCM_FORMAT_U32;
        case SampleEncoding::F32:
            return SND_PCM_FORMAT_FLOAT;
        case SampleEncoding::F64:
            return SND_PCM_FORMAT_FLOAT64;
        case SampleEncoding::I64:
        case SampleEncoding::U64:
            break;
    }
    return SND_PCM_FORMAT_UNKNOWN;
}

// For failures while opening or configuring: a busy device counts as not available, and -EINVAL
// means the requested configuration was refused.
DeviceError error_from_code(const AlsaLibrary& alsa, int code) {
    switch (code) {
        case -ENOENT:
        case -ENODEV:
        case -ENXIO:
        case -EBADFD:
        case -EBUSY:
        case -EIO:
            return DeviceError::not_available();
        case -EINVAL:
            return {DeviceErrorKind::StreamConfigNotSupported, {}};
        default:
            return DeviceError::backend(alsa.snd_strerror(code));
    }
}

// Unlike error_from_code, this counts a suspended device (-ESTRPIPE) as gone, while -EBUSY,
// -ENOENT and -EINVAL keep ALSA's text.
DeviceError fault_from_code(const AlsaLibrary& alsa, int code) {
    if (code == -ENODEV || code == -EBADFD || code == -ESTRPIPE || code == -EIO || code == -ENXIO) {
        return DeviceError::not_available();
    }
    return DeviceError::backend(alsa.snd_strerror(code));
}

// The non-blocking mode outlasts the open: a later snd_pcm_writei on a full buffer returns
// -EAGAIN, which the output thread answers by waiting.
Result<PcmHandle, DeviceError> open_pcm(const AlsaLibrary& alsa, const std::string& name) {
    snd_pcm_t* pcm = nullptr;
    // Non-blocking: a device another program holds fails at once instead of waiting.
    const int code =
        alsa.snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (code < 0 || pcm == nullptr) {
        return fail(error_from_code(alsa, code));
    }
    // The closer keeps a pointer to the function table, which must therefore outlive the handle.
    return PcmHandle(pcm, PcmCloser{&alsa});
}

Result<HwParams, DeviceError> new_hw_params(const AlsaLibrary& alsa) {
    snd_pcm_hw_params_t* params = nullptr;
    if (const int code = alsa.snd_pcm_hw_params_malloc(&params); code < 0) {
        return fail(DeviceError::backend(alsa.snd_strerror(code)));
    }
    return HwParams(params, HwParamsFree{&alsa});
}

Result<HwParams, DeviceError> configuration_space(const AlsaLibrary& alsa, snd_pcm_t* pcm) {
    HwParams params = TRY(new_hw_params(alsa));
    // This must come first: it fills the space that the access call then narrows.
    if (const int code = alsa.snd_pcm_hw_params_any(pcm, params.get()); code < 0) {
        return fail(error_from_code(alsa, code));
    }
    if (const int code =
            alsa.snd_pcm_hw_params_set_access(pcm, params.get(), SND_PCM_ACCESS_RW_INTERLEAVED);
        code < 0) {
        // Whatever the code, a refusal here is reported as an unsupported stream type.
        return fail(DeviceError{DeviceErrorKind::StreamTypeNotSupported, {}});
    }
    return params;
}

Result<OpenPcm, DeviceError> open_with_space(const AlsaLibrary& alsa, const std::string& name) {
    PcmHandle pcm = TRY(open_pcm(alsa, name));
    // If this fails, `pcm` closes the device on the way out.
    HwParams space = TRY(configuration_space(alsa, pcm.get()));
    return OpenPcm{std::move(pcm), std::move(space)};
}
