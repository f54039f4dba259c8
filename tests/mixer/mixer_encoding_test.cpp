// Every sample encoding: its width, its silence and how mixed sums are written into it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <variant>

#include "mixer/mixer.hpp"
#include "support/sample_clip.hpp"

namespace {

// Sums fed through a mono voice at gain 1, so each comes out of the mixer exactly.
const std::vector<float> SUMS = {0.0F,
                                 0.5F,
                                 -0.5F,
                                 1.0F,
                                 -1.0F,
                                 2.5F,
                                 -2.5F,
                                 0.3F,
                                 -0.99F,
                                 std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity()};

// One row of expectations for one encoding. The variant alternative matters as much as the number:
// signed encodings use int64, unsigned ones uint64 and floating ones double, the same alternatives
// read_as produces, because same() treats I{0} and U{0} as different.
struct EncodingCase {
    SampleEncoding encoding;
    std::size_t width;
    std::variant<std::int64_t, std::uint64_t, double> silence;
    // Worked for 0.3: times 128 is 38.4, so I8 expects 38 and U8 expects 38 + 128 = 166. For 1.0
    // the product 128 does not fit I8 and becomes 127. The float rows keep 2.5 and the infinities
    // as they are, without clamping.
    std::vector<std::variant<std::int64_t, std::uint64_t, double>> values;  // one per SUMS
};

// Walks the buffer in steps of sizeof(T) and widens each sample to the largest type of its kind. A
// tail shorter than T is ignored, so five bytes read as 16-bit samples give two values.
template <class T>
std::vector<std::variant<std::int64_t, std::uint64_t, double>> read_as(
    const std::vector<std::byte>& bytes) {
    std::vector<std::variant<std::int64_t, std::uint64_t, double>> values;
    for (std::size_t at = 0; at + sizeof(T) <= bytes.size(); at += sizeof(T)) {
        T value;
        // Copying the bytes out avoids reading a T through a pointer to std::byte storage that
        // need not be aligned for it.
        std::memcpy(&value, bytes.data() + at, sizeof value);
        if constexpr (std::is_floating_point_v<T>) {
            values.emplace_back(static_cast<double>(value));
        } else if constexpr (std::is_signed_v<T>) {
            values.emplace_back(static_cast<std::int64_t>(value));
        } else {
            values.emplace_back(static_cast<std::uint64_t>(value));
        }
    }
    return values;
}

// Picks the stored type that matches the encoding, so that a test can compare plain numbers
// whatever the width.
std::vector<std::variant<std::int64_t, std::uint64_t, double>> decode(
    SampleEncoding encoding, const std::vector<std::byte>& bytes) {
    switch (encoding) {
        case SampleEncoding::I8:
            return read_as<std::int8_t>(bytes);
        case SampleEncoding::I16:
            return read_as<std::int16_t>(bytes);
        // 24-bit samples occupy four bytes, with the value sign-extended over the whole 32-bit
        // integer: -0.5 reads back as -4194304. U24 below works the same way, with its upper byte
        // zero.
        case SampleEncoding::I24:
        case SampleEncoding::I32:
            return read_as<std::int32_t>(bytes);
        case SampleEncoding::I64:
            return read_as<std::int64_t>(bytes);
        case SampleEncoding::U8:
            return read_as<std::uint8_t>(bytes);
        case SampleEncoding::U16:
            return read_as<std::uint16_t>(bytes);
        case SampleEncoding::U24:
        case SampleEncoding::U32:
            return read_as<std::uint32_t>(bytes);
        case SampleEncoding::U64:
            return read_as<std::uint64_t>(bytes);
        case SampleEncoding::F32:
            return read_as<float>(bytes);
        case SampleEncoding::F64:
            return read_as<double>(bytes);
    }
    // An encoding without a case yields an empty list, which the size assertion in the values test
    // reports as a failure.
    return {};
}

using I = std::int64_t;
using U = std::uint64_t;
constexpr I I64_MIN = std::numeric_limits<I>::min();
constexpr I I64_MAX = std::numeric_limits<I>::max();
// The middle of the unsigned 64-bit range, 2^63, which stands for silence there; the U64 row
// states its other values as offsets from it.
constexpr U U64_HALF = U{1} << 63;
// NaN never equals itself, so a row holding this value can only match through the special case in
// same().
const double NAN_MARK = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// Integer rows: x scaled by 2^(bits-1), saturated, truncated toward zero; NaN gives silence.
// Unsigned rows: the signed value plus 2^(bits-1).
const std::vector<EncodingCase> CASES = {
    {SampleEncoding::I8,
     1,
     I{0},
     {I{0}, I{64}, I{-64}, I{127}, I{-128}, I{127}, I{-128}, I{38}, I{-126}, I{0}, I{127},
      I{-128}}},
    {SampleEncoding::I16,
     2,
     I{0},
     {I{0}, I{16384}, I{-16384}, I{32767}, I{-32768}, I{32767}, I{-32768}, I{9830}, I{-32440}, I{0},
      I{32767}, I{-32768}}},
    {SampleEncoding::I24,
     4,
     I{0},
     {I{0}, I{4194304}, I{-4194304}, I{8388607}, I{-8388608}, I{8388607}, I{-8388608}, I{2516582},
      I{-8304722}, I{0}, I{8388607}, I{-8388608}}},
    {SampleEncoding::I32,
     4,
     I{0},
     {I{0}, I{1073741824}, I{-1073741824}, I{2147483647}, I{-2147483648}, I{2147483647},
      I{-2147483648}, I{644245120}, I{-2126008832}, I{0}, I{2147483647}, I{-2147483648}}},
    {SampleEncoding::I64,
     8,
     I{0},
     {I{0}, I{1} << 62, -(I{1} << 62), I64_MAX, I64_MIN, I64_MAX, I64_MIN, I{2767011721007595520},
      I{-9131138404447158272}, I{0}, I64_MAX, I64_MIN}},
    {SampleEncoding::U8,
     1,
     U{128},
     {U{128}, U{192}, U{64}, U{255}, U{0}, U{255}, U{0}, U{166}, U{2}, U{128}, U{255}, U{0}}},
    {SampleEncoding::U16,
     2,
     U{32768},
     {U{32768}, U{49152}, U{16384}, U{65535}, U{0}, U{65535}, U{0}, U{42598}, U{328}, U{32768},
      U{65535}, U{0}}},
    {SampleEncoding::U24,
     4,
     U{8388608},
     {U{8388608}, U{12582912}, U{4194304}, U{16777215}, U{0}, U{16777215}, U{0}, U{10905190},
      U{83886}, U{8388608}, U{16777215}, U{0}}},
    {SampleEncoding::U32,
     4,
     U{2147483648},
     {U{2147483648}, U{3221225472}, U{1073741824}, U{4294967295}, U{0}, U{4294967295}, U{0},
      U{2791728768}, U{21474816}, U{2147483648}, U{4294967295}, U{0}}},
    {SampleEncoding::U64,
     8,
     U64_HALF,
     {U64_HALF, U64_HALF + (U{1} << 62), U64_HALF - (U{1} << 62), ~U{0}, U{0}, ~U{0}, U{0},
      U64_HALF + U{2767011721007595520}, U64_HALF - U{9131138404447158272}, U64_HALF, ~U{0}, U{0}}},
    {SampleEncoding::F32,
     4,
     0.0,
     {0.0, 0.5, -0.5, 1.0, -1.0, 2.5, -2.5, static_cast<double>(0.3F), static_cast<double>(-0.99F),
      NAN_MARK, INF, -INF}},
    {SampleEncoding::F64,
     8,
     0.0,
     {0.0, 0.5, -0.5, 1.0, -1.0, 2.5, -2.5, static_cast<double>(0.3F), static_cast<double>(-0.99F),
      NAN_MARK, INF, -INF}},
};

// Used only in failure messages; the comparison itself never goes through text.
std::string describe(const std::variant<std::int64_t, std::uint64_t, double>& v) {
    return std::visit([](auto x) { return std::to_string(x); }, v);
}

// Equality for expected and decoded values in which NaN matches NaN.
bool same(const std::variant<std::int64_t, std::uint64_t, double>& a,
          const std::variant<std::int64_t, std::uint64_t, double>& b) {
    // Both indices are checked first because std::get<2> throws when the variant holds an integer.
    // If only b is NaN, the plain comparison below already gives false.
    if (a.index() == 2 && b.index() == 2 && std::isnan(std::get<2>(a))) {
        return std::isnan(std::get<2>(b));
    }
    // Variant equality compares the alternative before the value, so a signed result never passes
    // for an unsigned one. Positive and negative zero count as equal.
    return a == b;
}

}  // namespace

// Pins the first signed, the first unsigned and the last floating encoding, so an enumerator
// inserted between them shifts at least one checked number.
TEST(MixerEncoding, MembersAreInTheirFixedOrder) {
    EXPECT_EQ(static_cast<int>(SampleEncoding::I8), 0);
    EXPECT_EQ(static_cast<int>(SampleEncoding::U8), 5);
    EXPECT_EQ(static_cast<int>(SampleEncoding::F64), 11);
}

TEST(MixerEncoding, EveryEncodingWritesItsSilenceAndItsValues) {
    for (const EncodingCase& c : CASES) {
        SCOPED_TRACE(static_cast<int>(c.encoding));
        EXPECT_EQ(bytes_per_sample(c.encoding), c.width);

        // One channel makes every sample a frame, and the rate equals the clip's below, so neither
        // resampling nor channel conversion alters the sums.
        Mixer mixer = make_mixer(1, 48000);
        // The filler differs from every encoding's silence, so a sample the mixer leaves untouched
        // is noticed.
        std::vector<std::byte> silence(3 * c.width, std::byte{0x5A});
        mixer.output.render(silence, c.encoding);
        for (const auto& value : decode(c.encoding, silence)) {
            EXPECT_TRUE(same(value, c.silence)) << describe(value);
        }

        // Added only after the silent render, so the voice starts with the first sample of the
        // next buffer and output i belongs to SUMS[i].
        mixer.input->add(make_clip(1, 48000, SUMS), 1.0F);
        std::vector<std::byte> bytes(SUMS.size() * c.width, std::byte{0x5A});
        mixer.output.render(bytes, c.encoding);
        const auto values = decode(c.encoding, bytes);
        // Has to stop the test here, since the loop indexes both lists with the same i.
        ASSERT_EQ(values.size(), c.values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_TRUE(same(values[i], c.values[i]))
                << "sum " << SUMS[i] << ": got " << describe(values[i]) << ", want "
                << describe(c.values[i]);
        }
    }
}

// Five bytes hold two whole U16 samples and one odd byte. That byte must be overwritten with zero,
// not left at the filler value.
TEST(MixerEncoding, ABufferCutInsideASampleGetsZeroBytesForThePiece) {
    Mixer mixer = make_mixer(1, 48000);
    mixer.input->add(make_clip(1, 48000, {0.5F, 0.5F}), 1.0F);
    std::vector<std::byte> bytes(5, std::byte{0x5A});
    mixer.output.render(bytes, SampleEncoding::U16);
    EXPECT_EQ(bytes[4], std::byte{0});
    // The second sample is still complete: 0.5 * 32768 = 16384, plus the offset 32768, is 49152.
    // decode drops the fifth byte.
    EXPECT_EQ(decode(SampleEncoding::U16, bytes)[1], (std::variant<I, U, double>{U{49152}}));
}
