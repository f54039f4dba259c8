/*
 * Translates libpulse's values for the device layer and back. A sink's format goes through
 * encoding_of() to what the mixer writes, and pulse_format_of() gives the native-endian format for
 * that, so the two are not inverses. Error codes share one table, which fault_from_code() narrows
 * for playback.
 */
#include "audio/pulse/translation.hpp"

std::optional<SampleEncoding> encoding_of(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_U8:
            return SampleEncoding::U8;
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE:
        // A-law and mu-law store 8 bits a sample but cover a wider range than linear 8-bit, hence
        // I16.
        case PA_SAMPLE_ALAW:
        case PA_SAMPLE_ULAW:
            return SampleEncoding::I16;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
            return SampleEncoding::I32;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE:
            return SampleEncoding::F32;
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE:
            return SampleEncoding::I24;
        default:
            return std::nullopt;
    }
}

std::optional<pa_sample_format_t> pulse_format_of(SampleEncoding encoding) {
    switch (encoding) {
        case SampleEncoding::U8:
            return PA_SAMPLE_U8;
        case SampleEncoding::I16:
            return PA_SAMPLE_S16NE;
        case SampleEncoding::I32:
            return PA_SAMPLE_S32NE;
        case SampleEncoding::F32:
            return PA_SAMPLE_FLOAT32NE;
        case SampleEncoding::I24:
            // Four bytes a sample, the value in the low 24 bits: a packed PA_SAMPLE_S24LE sink is
            // also fed this way, not in three-byte samples.
            return PA_SAMPLE_S24_32NE;
        default:
            return std::nullopt;
    }
}

DeviceError error_from_code(const PulseLibrary& pulse, int code) {
    switch (code) {
        case PA_ERR_NOENTITY:
        case PA_ERR_KILLED:
        case PA_ERR_CONNECTIONREFUSED:
        case PA_ERR_CONNECTIONTERMINATED:
            return DeviceError::not_available();
        case PA_ERR_NOTSUPPORTED:
        case PA_ERR_INVALID:
        case PA_ERR_TOOLARGE:
            return {DeviceErrorKind::StreamConfigNotSupported, {}};
        default:
            return DeviceError::backend(pulse.pa_strerror(code));
    }
}

DeviceError fault_from_code(const PulseLibrary& pulse, int code) {
    DeviceError error = error_from_code(pulse, code);
    // Only a lost device keeps its kind: PA_ERR_INVALID, an unsupported config in
    // error_from_code(), becomes a backend error here.
    if (error.kind != DeviceErrorKind::DeviceNotAvailable) {
        error = DeviceError::backend(pulse.pa_strerror(code));
    }
    return error;
}

pa_channel_map stream_channel_map(const PulseLibrary& pulse, std::uint8_t channels,
                                  const pa_channel_map& sink_map) {
    if (channels == sink_map.channels) {
        return sink_map;
    }
    pa_channel_map map{};
    // Where ALSA's order has no layout for this count, the extend variant fills the remaining
    // channels with AUX positions instead of failing.
    pulse.pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_ALSA);
    return map;
}

std::optional<std::string> adapter_name_of(const PulseLibrary& pulse, const pa_sink_info& info) {
    for (const char* key : {"alsa.card_name", PA_PROP_DEVICE_PRODUCT_NAME}) {
        const char* value = pulse.pa_proplist_gets(info.proplist, key);
        // An empty property counts as missing, so the search moves on to the next key, then to the
        // description.
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    if (info.description != nullptr && *info.description != '\0') {
        return info.description;
    }
    return std::nullopt;
}
