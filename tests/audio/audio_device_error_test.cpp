// The texts of device errors and open errors, and the buffer arithmetic of a config.
#include <gtest/gtest.h>

#include "audio/audio_host.hpp"
#include "audio/audio_output.hpp"

namespace {

// Pins the exact strings that device errors and open errors turn into, and the buffer size
// computed from a sample rate. Two value-parameterized suites run one test body per table row, so
// a new escape or rate needs just another row. Plain tests cover the sentence form and the way an
// open error wraps the device error beneath it. No test opens a device or shares state with
// another.
struct ErrorTextCase {
    DeviceError error;
    std::string text;
};

class DeviceErrorText : public testing::TestWithParam<ErrorTextCase> {};

// Compares the whole string, so a change to quoting, escaping or a kind's spelling fails here.
TEST_P(DeviceErrorText, NamesTheKindAndQuotesBackendDescriptions) {
    EXPECT_EQ(GetParam().error.text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DeviceErrorText,
    testing::Values(
        ErrorTextCase{{DeviceErrorKind::DeviceNotAvailable, {}}, "DeviceNotAvailable"},
        ErrorTextCase{{DeviceErrorKind::StreamTypeNotSupported, {}}, "StreamTypeNotSupported"},
        ErrorTextCase{{DeviceErrorKind::StreamConfigNotSupported, {}}, "StreamConfigNotSupported"},
        ErrorTextCase{{DeviceErrorKind::InvalidArgument, {}}, "InvalidArgument"},
        ErrorTextCase{{DeviceErrorKind::StreamIdOverflow, {}}, "StreamIdOverflow"},
        ErrorTextCase{DeviceError::backend("Connection refused"),
                      R"(BackendSpecific("Connection refused"))"},
        ErrorTextCase{DeviceError::backend(""), R"(BackendSpecific(""))"},
        ErrorTextCase{DeviceError::backend(R"(say "hi" \ bye)"),
                      R"(BackendSpecific("say \"hi\" \\ bye"))"},
        ErrorTextCase{DeviceError::backend("a\nb\tc\rd"), R"(BackendSpecific("a\nb\tc\rd"))"},
        ErrorTextCase{DeviceError::backend(std::string("nul\0end", 7)),
                      R"(BackendSpecific("nul\0end"))"},
        ErrorTextCase{DeviceError::backend("\x1b[31m\x7f"),
                      R"(BackendSpecific("\u{1b}[31m\u{7f}"))"},
        // U+0085 is a control character; é and the euro sign are not.
        ErrorTextCase{DeviceError::backend("x\xc2\x85y \xc3\xa9 \xe2\x82\xac"),
                      "BackendSpecific(\"x\\u{85}y \xc3\xa9 \xe2\x82\xac\")"}));

TEST(DeviceErrorSentence, DeviceGoneAndBackendTexts) {
    EXPECT_EQ((DeviceError{DeviceErrorKind::DeviceNotAvailable, {}}).sentence(),
              "The requested device is no longer available. For example, it has been unplugged.");
    // Unlike text(), the sentence carries the description without quotes.
    EXPECT_EQ(DeviceError::backend("Connection terminated").sentence(),
              "A backend-specific error has occurred: Connection terminated");
}

TEST(AudioOpenErrorText, IsTheKindWithItsDeviceError) {
    const auto text_of = [](AudioOpenErrorKind kind, std::optional<DeviceError> device_error) {
        return AudioOpenError{kind, std::move(device_error)}.text();
    };
    // Without a device error the kind stands alone, with no empty parentheses.
    EXPECT_EQ(text_of(AudioOpenErrorKind::NoDevice, std::nullopt), "NoDevice");
    EXPECT_EQ(text_of(AudioOpenErrorKind::UnsupportedSampleFormat, std::nullopt),
              "UnsupportedSampleFormat");
    EXPECT_EQ(text_of(AudioOpenErrorKind::BuildError,
                      DeviceError{DeviceErrorKind::DeviceNotAvailable, {}}),
              "BuildError(DeviceNotAvailable)");
    EXPECT_EQ(text_of(AudioOpenErrorKind::DefaultSinkConfigError,
                      DeviceError{DeviceErrorKind::StreamTypeNotSupported, {}}),
              "DefaultSinkConfigError(StreamTypeNotSupported)");
    EXPECT_EQ(text_of(AudioOpenErrorKind::SupportedConfigsError,
                      DeviceError{DeviceErrorKind::InvalidArgument, {}}),
              "SupportedConfigsError(InvalidArgument)");
    // The description is escaped once, by the inner error; wrapping it must not escape the quotes
    // again.
    EXPECT_EQ(text_of(AudioOpenErrorKind::PlayError, DeviceError::backend("no \"room\"")),
              R"(PlayError(BackendSpecific("no \"room\"")))");
}

struct BufferCase {
    std::uint32_t rate;
    std::uint32_t frames;
};

class FixedBufferFrames : public testing::TestWithParam<BufferCase> {};

// The rate is printed on failure because the row itself has no name.
TEST_P(FixedBufferFrames, IsThePowerOfTwoNearestATwentiethOfASecond) {
    EXPECT_EQ(fixed_buffer_frames(GetParam().rate), GetParam().frames) << GetParam().rate << " Hz";
}

// Nearest is by difference, not ratio: 32,000 / 20 = 1,600 lies 576 above 1,024 and 448 below
// 2,048, giving 2,048. At 30,720 the target 1,536 is 512 from both. The largest 32-bit rate checks
// that the arithmetic doesn't overflow.
INSTANTIATE_TEST_SUITE_P(
    Rates, FixedBufferFrames,
    testing::Values(BufferCase{8'000, 512}, BufferCase{11'025, 512}, BufferCase{16'000, 1'024},
                    BufferCase{22'050, 1'024}, BufferCase{32'000, 2'048}, BufferCase{44'100, 2'048},
                    BufferCase{48'000, 2'048}, BufferCase{88'200, 4'096}, BufferCase{96'000, 4'096},
                    BufferCase{176'400, 8'192}, BufferCase{192'000, 8'192},
                    // Below 40 Hz one frame.
                    BufferCase{0, 1}, BufferCase{1, 1}, BufferCase{39, 1},
                    // Exactly midway between two powers of two: the smaller one.
                    BufferCase{60, 2}, BufferCase{120, 4}, BufferCase{240, 8},
                    BufferCase{30'720, 1'024},
                    // Just past the midway point: the larger one.
                    BufferCase{30'740, 2'048}, BufferCase{4'294'967'295U, 268'435'456}));

}  // namespace
