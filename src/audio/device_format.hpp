// The formats a device plays and accepts, and the config a stream is built with.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "mixer/sample_encoding.hpp"

// A device's own format. `encoding` is empty when the device's sample type is none of
// the ones the mixer can write.
struct DeviceFormat {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::optional<SampleEncoding> encoding;
    friend bool operator==(const DeviceFormat&, const DeviceFormat&) = default;
};

// The sample encodings best first: float, then the widest integers, signed before unsigned.
// Every other encoding comes after these.
inline constexpr std::array<SampleEncoding, 7> PREFERRED_ENCODINGS = {
    SampleEncoding::F32, SampleEncoding::I32, SampleEncoding::U32, SampleEncoding::I24,
    SampleEncoding::U24, SampleEncoding::I16, SampleEncoding::U16,
};

// The channel counts offered by a system that converts any stream to its device: the
// device's own, then stereo and mono.
std::vector<std::uint16_t> converted_channel_counts(std::uint16_t device_channels);

// A family of formats a device accepts: one channel count and encoding, a span of rates.
struct FormatRange {
    std::uint16_t channels = 0;
    std::uint32_t min_rate = 0;
    std::uint32_t max_rate = 0;
    std::optional<SampleEncoding> encoding;
    friend bool operator==(const FormatRange&, const FormatRange&) = default;
};

// What a sound server offers on a device, as it converts any stream to the device: every
// encoding it knows, at the device's own rate, in the device's channel count, stereo and
// mono.
std::vector<FormatRange> server_converted_formats(std::uint16_t device_channels,
                                                  std::uint32_t rate);

// How long a stream plays silence before it rests (stream_rest.hpp says how it rests).
inline constexpr std::chrono::milliseconds REST_AFTER{10'000};

struct OutputConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::optional<std::uint32_t> buffer_frames;  // empty: the device's default buffer size
    SampleEncoding encoding = SampleEncoding::F32;
    // The program always uses REST_AFTER; a test's host may shorten it.
    std::chrono::milliseconds rest_after = REST_AFTER;
    friend bool operator==(const OutputConfig&, const OutputConfig&) = default;
};
