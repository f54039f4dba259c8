#include "mixer/sample_encoding.hpp"

#include <cmath>
#include <cstring>

namespace {

// Every integer encoding is a signed value of `BITS` bits, x scaled by 2^(BITS-1), saturated
// and truncated toward zero; the unsigned ones add 2^(BITS-1). The scaling is done in double:
// a power-of-two product is exact there and cannot overflow, so clamping before the integer
// conversion keeps that conversion defined for every input, infinities included.
template <int BITS>
std::int64_t to_signed(float x) {
    constexpr double SCALE = static_cast<double>(std::uint64_t{1} << (BITS - 1));
    constexpr auto MAX = static_cast<std::int64_t>((std::uint64_t{1} << (BITS - 1)) - 1);
    constexpr std::int64_t MIN = -MAX - 1;
    const double scaled = static_cast<double>(x) * SCALE;
    if (std::isnan(scaled)) {
        return 0;
    }
    // Compared with 2^(BITS-1) itself: MAX is not representable in double for 64 bits.
    if (scaled >= SCALE) {
        return MAX;
    }
    if (scaled <= -SCALE) {
        return MIN;
    }
    return static_cast<std::int64_t>(scaled);  // truncates toward zero
}

template <class Stored, int BITS, bool UNSIGNED>
void encode_integers(std::span<const float> sums, std::byte* out) {
    constexpr std::uint64_t OFFSET = UNSIGNED ? (std::uint64_t{1} << (BITS - 1)) : 0;
    for (const float x : sums) {
        // Two's complement wrap-around adds the offset exactly: the result is in range.
        const auto value =
            static_cast<Stored>(static_cast<std::uint64_t>(to_signed<BITS>(x)) + OFFSET);
        std::memcpy(out, &value, sizeof value);
        out += sizeof value;
    }
}

}  // namespace

std::size_t bytes_per_sample(SampleEncoding encoding) {
    switch (encoding) {
        case SampleEncoding::I8:
        case SampleEncoding::U8:
            return 1;
        case SampleEncoding::I16:
        case SampleEncoding::U16:
            return 2;
        case SampleEncoding::I24:
        case SampleEncoding::U24:
        case SampleEncoding::I32:
        case SampleEncoding::U32:
        case SampleEncoding::F32:
            return 4;
        case SampleEncoding::I64:
        case SampleEncoding::U64:
        case SampleEncoding::F64:
            return 8;
    }
    return 4;
}

void encode_samples(std::span<const float> sums, SampleEncoding encoding,
                    std::span<std::byte> out) {
    std::byte* const dest = out.data();
    switch (encoding) {
        case SampleEncoding::I8:
            return encode_integers<std::int8_t, 8, false>(sums, dest);
        case SampleEncoding::I16:
            return encode_integers<std::int16_t, 16, false>(sums, dest);
        case SampleEncoding::I24:
            return encode_integers<std::int32_t, 24, false>(sums, dest);
        case SampleEncoding::I32:
            return encode_integers<std::int32_t, 32, false>(sums, dest);
        case SampleEncoding::I64:
            return encode_integers<std::int64_t, 64, false>(sums, dest);
        case SampleEncoding::U8:
            return encode_integers<std::uint8_t, 8, true>(sums, dest);
        case SampleEncoding::U16:
            return encode_integers<std::uint16_t, 16, true>(sums, dest);
        case SampleEncoding::U24:
            return encode_integers<std::uint32_t, 24, true>(sums, dest);
        case SampleEncoding::U32:
            return encode_integers<std::uint32_t, 32, true>(sums, dest);
        case SampleEncoding::U64:
            return encode_integers<std::uint64_t, 64, true>(sums, dest);
        case SampleEncoding::F32:
            std::memcpy(dest, sums.data(), sums.size_bytes());
            return;
        case SampleEncoding::F64:
            for (std::size_t i = 0; i < sums.size(); ++i) {
                const double wide = sums[i];
                std::memcpy(dest + i * sizeof wide, &wide, sizeof wide);
            }
            return;
    }
}
