// Device buffer sample types and the conversion of mixed float sums into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The sample type of a device buffer, in this order.
enum class SampleEncoding : std::uint8_t {
    I8,
    I16,
    I24,
    I32,
    I64,
    U8,
    U16,
    U24,
    U32,
    U64,
    F32,
    F64
};

// Bytes one sample takes in a buffer of this encoding (24-bit samples sit in 32-bit words).
std::size_t bytes_per_sample(SampleEncoding encoding);

// Writes sums.size() samples in `encoding` at the start of `out`, which must hold at least
// sums.size() * bytes_per_sample(encoding) bytes. Integer encodings scale by a power of two,
// saturate at their range and truncate toward zero; NaN becomes the encoding's silence.
// Float encodings carry the sum unchanged.
void encode_samples(std::span<const float> sums, SampleEncoding encoding, std::span<std::byte> out);
