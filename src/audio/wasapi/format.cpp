// Wave formats and failed calls, from WASAPI's words into the device layer's.
#include "audio/wasapi/format.hpp"

#include "base/system_error_text.hpp"

namespace {

// The values are the system's own; spelt out here so that no GUID needs defining by a
// header trick.
constexpr GUID SUBTYPE_PCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID SUBTYPE_IEEE_FLOAT = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr WORD FORMAT_PCM = 1;
constexpr WORD FORMAT_IEEE_FLOAT = 3;
constexpr WORD FORMAT_EXTENSIBLE = 0xFFFE;
// "Element not found": what GetDefaultAudioEndpoint answers when there is no endpoint.
constexpr HRESULT NOT_FOUND = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

}  // namespace

DeviceError error_from(HRESULT result) {
    switch (result) {
        case AUDCLNT_E_DEVICE_INVALIDATED:
        case AUDCLNT_E_DEVICE_IN_USE:
        case AUDCLNT_E_SERVICE_NOT_RUNNING:
        case AUDCLNT_E_ENDPOINT_CREATE_FAILED:
        case NOT_FOUND:
            return DeviceError::not_available();
        case AUDCLNT_E_UNSUPPORTED_FORMAT:
            return {DeviceErrorKind::StreamConfigNotSupported, {}};
        case E_INVALIDARG:
        case E_POINTER:
            return {DeviceErrorKind::InvalidArgument, {}};
        default:
            return DeviceError::backend(system_error_text(static_cast<std::uint32_t>(result)));
    }
}

DeviceError fault_from(HRESULT result) {
    if (result == AUDCLNT_E_DEVICE_INVALIDATED || result == AUDCLNT_E_DEVICE_IN_USE ||
        result == AUDCLNT_E_SERVICE_NOT_RUNNING) {
        return DeviceError::not_available();
    }
    return DeviceError::backend(system_error_text(static_cast<std::uint32_t>(result)));
}

std::optional<SampleEncoding> encoding_of(const WAVEFORMATEX& format) {
    WORD tag = format.wFormatTag;
    WORD valid_bits = format.wBitsPerSample;
    if (tag == FORMAT_EXTENSIBLE && format.cbSize >= 22) {
        const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
        if (IsEqualGUID(extensible.SubFormat, SUBTYPE_PCM)) {
            tag = FORMAT_PCM;
        } else if (IsEqualGUID(extensible.SubFormat, SUBTYPE_IEEE_FLOAT)) {
            tag = FORMAT_IEEE_FLOAT;
        } else {
            return std::nullopt;
        }
        if (extensible.Samples.wValidBitsPerSample != 0) {
            valid_bits = extensible.Samples.wValidBitsPerSample;
        }
    }
    if (tag == FORMAT_IEEE_FLOAT) {
        switch (format.wBitsPerSample) {
            case 32:
                return SampleEncoding::F32;
            case 64:
                return SampleEncoding::F64;
            default:
                return std::nullopt;
        }
    }
    if (tag != FORMAT_PCM) {
        return std::nullopt;
    }
    switch (format.wBitsPerSample) {
        case 8:
            return SampleEncoding::U8;
        case 16:
            return SampleEncoding::I16;
        case 32:
            // 24 valid bits in a 32-bit word stand at its top: full-scale 32-bit samples
            // are right for them as well.
            return valid_bits == 24 || valid_bits == 32 ? std::optional(SampleEncoding::I32)
                                                        : std::nullopt;
        default:
            return std::nullopt;  // packed 24-bit and anything rarer
    }
}

// The extensible format for a config, or nothing for an encoding WASAPI does not carry.
std::optional<WAVEFORMATEXTENSIBLE> wave_format_of(std::uint16_t channels, std::uint32_t rate,
                                                   SampleEncoding encoding) {
    WORD bits = 0;
    GUID subtype = SUBTYPE_PCM;
    switch (encoding) {
        case SampleEncoding::U8:
            bits = 8;
            break;
        case SampleEncoding::I16:
            bits = 16;
            break;
        case SampleEncoding::I32:
            bits = 32;
            break;
        case SampleEncoding::F32:
            bits = 32;
            subtype = SUBTYPE_IEEE_FLOAT;
            break;
        case SampleEncoding::F64:
            bits = 64;
            subtype = SUBTYPE_IEEE_FLOAT;
            break;
        default:
            return std::nullopt;
    }
    if (channels == 0 || rate == 0) {
        return std::nullopt;
    }
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = FORMAT_EXTENSIBLE;
    format.Format.nChannels = channels;
    format.Format.nSamplesPerSec = rate;
    format.Format.wBitsPerSample = bits;
    format.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.Format.nAvgBytesPerSec = rate * format.Format.nBlockAlign;
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.Samples.wValidBitsPerSample = bits;
    // The first channels in the system's speaker order (front left, front right, ...).
    format.dwChannelMask = channels >= 32 ? 0xFFFFFFFFU : (1U << channels) - 1;
    format.SubFormat = subtype;
    return format;
}

std::uint64_t requested_buffer_duration_100ns(const OutputConfig& config) {
    if (!config.buffer_frames || config.sample_rate == 0) {
        return 0;
    }
    return std::uint64_t{*config.buffer_frames} * 10'000'000 / config.sample_rate;
}
