// Decoding real MP3 bytes, and copies of them with one field of their layout changed:
// what each layout must keep and trim.
#include "sound/decode_clip.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "base/fatal.hpp"
#include "sound/mp3_fixtures.hpp"

namespace {

// Decodes MP3 images held in memory and checks the samples against an untrimmed decode, the decode
// of a clean copy, or counts worked out by hand. The image tests mostly edit the bytes of an
// embedded clip and pass them through decode_one, which gives decode_clips a batch of one and
// returns its single clip or its error; decode_ok reduces that to the samples. Samples are
// interleaved, so a count per channel is doubled for these stereo clips. The last tests need no
// image: they check how clip_duration rounds and which arguments make it end the program.
Result<SoundClip, ClipDecodeError> decode_one(const Bytes& file) {
    const ByteSpan image(file);
    auto clips = decode_clips(std::span(&image, 1));
    if (!clips) {
        return fail(std::move(clips).error());
    }
    return clips->front();
}

// A failed decode is recorded by a non-fatal EXPECT, because ASSERT needs a function that returns
// void, and gives an empty vector. Two failed decodes would compare equal in a caller, but the
// test has already failed here.
std::vector<float> decode_ok(const Bytes& file) {
    auto decoded = decode_one(file);
    EXPECT_TRUE(decoded.ok()) << decoded.error().text();
    if (!decoded) {
        return {};
    }
    const std::span<const float> samples = decoded->sample_span();
    return {samples.begin(), samples.end()};
}

struct LayoutCase {
    const char* name;
    Bytes file;
    // Samples kept per channel; the decoded span holds twice as many.
    std::uint64_t frames_per_channel;
    std::size_t reference_clip;  // whose audio frames these are
    std::uint64_t start_trim;    // of its untrimmed decode, per channel
};

std::vector<LayoutCase> layout_cases() {
    // Forty packets of 1,152 samples make 46,080 per channel. Clip 7 has a delay of 576 and a
    // padding of 1,404: the front loses 576 + 529 = 1,105, the back 1,404 - 529 = 875, and 44,100
    // remain. A padding of 529 or less takes nothing off the back, which leaves 46,080 - 1,105 =
    // 44,975.
    const std::uint64_t all = 40 * 1152;
    return {
        {"clip 7 as built", pad_clip(7), 44'100, 7, 1105},
        {"no Info header", pad_clip(1), 18 * 1152, 1, 0},
        {"unknown encoder string", edit_clip7().encoder("Xyzw").bytes, all, 7, 0},
        {"padding below 529", edit_clip7().delay_and_padding(576, 100).fix_crc().bytes, all - 1105,
         7, 1105},
        {"padding exactly 529", edit_clip7().delay_and_padding(576, 529).bytes, all - 1105, 7,
         1105},
        {"LAME with its CRC right", edit_clip7().encoder("LAME").fix_crc().bytes, 44'100, 7, 1105},
        {"LAME with its CRC broken", edit_clip7().encoder("LAME").fix_crc().break_crc().bytes, all,
         7, 0},
        {"Lavc with its CRC broken", edit_clip7().break_crc().bytes, 44'100, 7, 1105},
        {"Lavf", edit_clip7().encoder("Lavf").bytes, 44'100, 7, 1105},
        {"frame count short of the stream", edit_clip7().frame_count(30).bytes,
         30 * 1152 - 1105 - 875, 7, 1105},
        {"VBRI header", edit_clip7().as_vbri(30).bytes, 30 * 1152, 7, 0},
    };
}

TEST(DecodeClip, KeepsAndTrimsWhatEachLayoutSays) {
    for (const LayoutCase& layout : layout_cases()) {
        SCOPED_TRACE(layout.name);
        auto decoded = decode_one(layout.file);
        ASSERT_TRUE(decoded.ok()) << decoded.error().text();
        EXPECT_EQ(decoded->channels, 2);
        EXPECT_EQ(decoded->sample_span().size(), layout.frames_per_channel * 2);

        // The kept samples are the decoder's own, from the start trim on. The reference is
        // the unchanged clip: the edits touch no audio frame.
        const std::vector<float> untrimmed = untrimmed_decode(PAD_CLIPS[layout.reference_clip - 1]);
        // Two interleaved channels: a trim of 1,105 skips 2,210 floats.
        const std::size_t skipped = layout.start_trim * 2;
        ASSERT_GT(untrimmed.size(), skipped);
        // The end trim can make the decoded clip shorter than the rest of the reference, so the
        // comparison stops at the shorter of the two.
        const std::size_t compared =
            std::min(decoded->sample_span().size(), untrimmed.size() - skipped);
        // More than ten stereo packets must overlap, or a nearly empty comparison could pass.
        ASSERT_GT(compared, 1152u * 2 * 10);
        EXPECT_TRUE(std::equal(decoded->sample_span().begin(),
                               decoded->sample_span().begin() + compared,
                               untrimmed.begin() + static_cast<std::ptrdiff_t>(skipped)));
    }
}

TEST(DecodeClip, FirstKeptSampleIsThe1106thOfTheFirstAudioFrame) {
    const struct {
        const char* name;
        std::span<const std::uint8_t> clip;
    } clips[] = {{"7", PAD_CLIPS[6]}, {"8", PAD_CLIPS[7]}, {"miss", MISS_CLIP}};
    for (const auto& clip : clips) {
        SCOPED_TRACE(clip.name);
        const std::vector<float> kept = decode_ok(bytes_of(clip.clip));
        const std::vector<float> untrimmed = untrimmed_decode(clip.clip);
        // One whole packet is 2,304 floats, which keeps the reads up to index 2,211 below in
        // range.
        ASSERT_GE(untrimmed.size(), 1152u * 2);
        ASSERT_GE(kept.size(), 2u);
        // Sample 1,106 of each channel is at frame index 1,105.
        EXPECT_EQ(kept[0], untrimmed[1105 * 2]);
        EXPECT_EQ(kept[1], untrimmed[1105 * 2 + 1]);
        // The sample just before must differ, or a trim that is one short could go unnoticed.
        EXPECT_NE(kept[0], untrimmed[1104 * 2]);
    }
}

TEST(DecodeClip, SkipsAnInfoFrameInTheMiddleOfTheStream) {
    Bytes file = pad_clip(7);
    const std::size_t info_frame = CLIP7_INFO_FRAME;
    const std::size_t frame_bytes = 1044;  // 320 kbit/s at 44.1 kHz, padding bit clear
    // 144 * 320,000 / 44,100 truncates to 1,044 bytes, and a set padding bit would add one more,
    // so the fixed length holds only while this bit is clear.
    ASSERT_EQ(file[info_frame + 2] & 0x02, 0);
    const Bytes info(file.begin() + static_cast<std::ptrdiff_t>(info_frame),
                     file.begin() + static_cast<std::ptrdiff_t>(info_frame + frame_bytes));
    // After the Info frame and the first audio frame, wherever that one ends.
    const std::size_t first_audio = info_frame + frame_bytes;
    // The first audio frame may carry the padding byte, so its own padding bit is added as 0 or 1.
    // The copy has to land exactly between two frames to test skipping and not resyncing.
    const std::size_t second_audio = first_audio + 1044 + ((file[first_audio + 2] >> 1) & 1);
    // The inserted bytes come from a separate vector, since insert must not be given iterators
    // into the vector it is growing.
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(second_audio), info.begin(), info.end());
    EXPECT_EQ(decode_ok(file), decode_ok(pad_clip(7)));
}

TEST(DecodeClip, ResyncsOverJunkBeforeAndBetweenFrames) {
    const Bytes clean = pad_clip(1);  // 384-byte frames
    Bytes file = clean;
    // A lone frame header whose successor does not agree, then bytes that are no header.
    const Bytes junk = {0xFF, 0xFB, 0x90, 0x64, 0x00, 0x12, 0xFF, 0xE0, 0x41, 0x42};
    // The later position is filled first: junk at the front would move the boundary after the
    // fifth frame by ten bytes.
    file.insert(file.begin() + 384 * 5, junk.begin(), junk.end());
    file.insert(file.begin(), junk.begin(), junk.end());
    EXPECT_EQ(decode_ok(file), decode_ok(clean));
}

TEST(DecodeClip, TruncatedLastFrameEndsTheClip) {
    Bytes file = pad_clip(1);
    // Clip 1 has 18 frames and no trims. Cutting ten bytes leaves 17 whole ones, and the partial
    // frame adds no samples and no error.
    file.resize(file.size() - 10);
    EXPECT_EQ(decode_ok(file).size(), 17u * 1152 * 2);
}

TEST(DecodeClip, TrimsThatTakeEverythingLeaveAnEmptyClip) {
    // The Info frame and one audio frame, with a frame count of 1: the trims (1,105 at the
    // front, 875 at the back) take more than the frame's 1,152 samples.
    Bytes file = edit_clip7().frame_count(1).bytes;
    const std::size_t first_audio = CLIP7_INFO_FRAME + 1044;
    // Keeps the Info frame and one audio frame, with that frame's padding byte if it has one.
    file.resize(first_audio + 1044 + ((file[first_audio + 2] >> 1) & 1));
    auto decoded = decode_one(file);
    ASSERT_TRUE(decoded.ok()) << decoded.error().text();
    EXPECT_TRUE(decoded->sample_span().empty());
    // An empty clip is still a success, and it keeps the stream's channels and rate.
    EXPECT_EQ(decoded->sample_count, 0u);
    EXPECT_EQ(decoded->channels, 2);
    EXPECT_EQ(decoded->sample_rate, 44'100u);
    EXPECT_EQ(decoded->duration, (Duration{0, 0}));
}

TEST(DecodeClip, NamesWhyAFileDoesNotOpen) {
    const std::string text = "This is plain text, and no MP3 at all.";
    Bytes tag_past_end = pad_clip(7);
    tag_past_end.resize(30);  // inside the 45-byte ID3v2 tag
    Bytes tag_only = pad_clip(7);
    // Exactly the whole tag: with nothing after it the format is unrecognized, while a cut inside
    // the tag is an IoError.
    tag_only.resize(45);
    const struct {
        const char* name;
        Bytes file;
        const char* error;
    } cases[] = {
        {"text", Bytes(text.begin(), text.end()), "UnrecognizedFormat"},
        {"nothing", Bytes{}, "UnrecognizedFormat"},
        {"a tag and no audio", tag_only, "UnrecognizedFormat"},
        {"cut inside the tag", tag_past_end, "IoError(\"the data ends inside the ID3v2 tag\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_one(c.file);
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error().text(), c.error);
    }
}

TEST(ClipDuration, DividesByRateThenChannelsTruncatingEach) {
    const struct {
        // Counts the samples of all channels together, so one second of 44.1 kHz stereo is 88,200.
        std::uint64_t samples;
        std::uint32_t rate;
        std::uint16_t channels;
        Duration expected;
    } cases[] = {
        {123'148, 44'100, 2, {1, 396'235'827}},
        {88'200, 44'100, 2, {1, 0}},
        {86'494, 44'100, 2, {0, 980'657'596}},
        {41'472, 48'000, 2, {0, 432'000'000}},
        {0, 44'100, 2, {0, 0}},
        {1, 3, 1, {0, 333'333'333}},
        // Per channel first would give 333,333,333 twice: 666,666,666.
        {2, 3, 2, {0, 333'333'333}},
        // The largest count that can be timed.
        {18'446'744'073, 1, 1, {18'446'744'073, 0}},
        {18'446'744'073, 4'294'967'295, 65'535, {0, 65'537}},
    };
    // For 123,148 samples, dividing by 44,100 gives 2,792,471,655 ns, and halving that gives
    // 1,396,235,827 ns; both steps drop the fraction.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        EXPECT_EQ(clip_duration(c.samples, c.rate, c.channels), c.expected);
    }
}

// The limit depends on the count and not on the resulting duration: 18,446,744,073 * 10^9 still
// fits in 64 bits, and one sample more does not. EXPECT_EXIT runs the call in a child process, so
// the exit does not end the test run.
TEST(ClipDurationDeathTest, ACountTooLargeToTimeStopsTheProgram) {
    EXPECT_EXIT(clip_duration(18'446'744'074, 44'100, 2),
                testing::ExitedWithCode(FATAL_EXIT_STATUS), "clip too long");
    EXPECT_EXIT(clip_duration(std::numeric_limits<std::uint64_t>::max(), 44'100, 2),
                testing::ExitedWithCode(FATAL_EXIT_STATUS), "clip too long");
}

// Either zero would be a divisor, so the program must stop with its own message before dividing.
TEST(ClipDurationDeathTest, NoChannelsOrNoRateStopsTheProgram) {
    EXPECT_EXIT(clip_duration(10, 44'100, 0), testing::ExitedWithCode(FATAL_EXIT_STATUS),
                "audio should always have at least one channel\n");
    EXPECT_EXIT(clip_duration(10, 0, 2), testing::ExitedWithCode(FATAL_EXIT_STATUS),
                "audio should always have a non zero SampleRate\n");
}

}  // namespace
