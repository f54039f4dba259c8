// Reading the layout of an MP3 image: where the stream starts, what its header says and
// which samples of each packet the trim keeps.
#include "sound/mp3_layout.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "sound/mp3_fixtures.hpp"

namespace {

// Checks the steps that turn an MP3 image into a trim, from raw bytes to the samples kept of a
// packet. The tests cover the ID3v2 tag length, the search for the first frame, the parsing of the
// Info frame with its checksum, the trim plan made from that header and the cut the plan gives for
// a packet number. Nothing is decoded to audio here; the inputs are embedded clips, edited copies
// or headers filled in by hand. bytes_of_text gives a view of its text without copying it, so the
// text must outlive the view.
ByteSpan bytes_of_text(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(LameTagCrc, IsCrc16Arc) {
    // The published check value of CRC-16/ARC for these nine digits. No input at all leaves the
    // starting value, 0.
    EXPECT_EQ(lame_tag_crc(bytes_of_text("123456789")), 0xBB3D);
    EXPECT_EQ(lame_tag_crc({}), 0);
}

TEST(LameTagCrc, MatchesTheChecksumStoredInTheEmbeddedClips) {
    for (const auto& [clip, frame] :
         {std::pair{PAD_CLIPS[6], std::size_t{45}}, std::pair{PAD_CLIPS[7], std::size_t{45}},
          std::pair{MISS_CLIP, std::size_t{10'593}}}) {
        // The checksum is stored high byte first.
        const std::uint16_t stored = static_cast<std::uint16_t>((clip[frame + EXTENSION_CRC] << 8) |
                                                                clip[frame + EXTENSION_CRC + 1]);
        // The checksum covers the frame from its header up to the checksum itself: 36 + 120 + 34 =
        // 190 bytes, which is EXTENSION_CRC.
        EXPECT_EQ(lame_tag_crc(clip.subspan(frame, 190)), stored);
    }
}

TEST(FindStreamStart, ReadsTheEmbeddedClipsLayout) {
    const struct {
        const char* name;
        ByteSpan clip;
        // Byte offset of the first frame after any tag. Where header is true this is the Info
        // frame itself, not the first audio frame.
        std::size_t first_frame;
        bool header;
        std::uint64_t start_trim;
        // Samples kept per channel; without an Info frame the length is unknown, which differs
        // from a length of 0.
        std::optional<std::uint64_t> length;
        std::uint32_t sample_rate;
    } cases[] = {
        {"1", PAD_CLIPS[0], 0, false, 0, std::nullopt, 48'000},
        {"6", PAD_CLIPS[5], 0, false, 0, std::nullopt, 48'000},
        {"7", PAD_CLIPS[6], 45, true, 1105, 44'100, 44'100},
        {"8", PAD_CLIPS[7], 45, true, 1105, 61'574, 44'100},
        {"miss", MISS_CLIP, 10'593, true, 1105, 43'247, 44'100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = find_stream_start(c.clip);
        ASSERT_TRUE(start.ok()) << start.error().text();
        EXPECT_EQ(start->first_frame, c.first_frame);
        EXPECT_EQ(start->first_frame_is_header, c.header);
        EXPECT_EQ(start->plan.start_trim, c.start_trim);
        EXPECT_EQ(start->plan.length, c.length);
        EXPECT_EQ(start->plan.samples_per_packet, 1152u);
        EXPECT_EQ(start->header.sample_rate, c.sample_rate);
        EXPECT_EQ(start->header.channels(), 2);
    }
}

TEST(FindStreamStart, TakesAFrameOnlyWhenTheNextOneAgrees) {
    // A frame header at 44.1 kHz in front of clip 1 (48 kHz): its successor disagrees.
    Bytes file = {0xFF, 0xFB, 0x90, 0x64};
    // At 128 kbit/s and 44.1 kHz a frame without padding is 144 * 128,000 / 44,100 = 417 bytes, so
    // the header's successor falls exactly on clip 1's first frame and is rejected for its rate,
    // not for a missing sync.
    file.resize(417, 0x00);
    const Bytes clip = pad_clip(1);
    file.insert(file.end(), clip.begin(), clip.end());
    auto start = find_stream_start(file);
    ASSERT_TRUE(start.ok());
    EXPECT_EQ(start->first_frame, 417u);

    // Mono against stereo disagrees too; only the kind of two-channel mode may differ.
    Bytes mono_first = pad_clip(1);
    // The top two bits of the fourth header byte are the channel mode, and 11 is mono. The first
    // frame then disagrees with the stereo one after it, and the search moves on to the second
    // frame at 384.
    mono_first[3] = static_cast<std::uint8_t>(mono_first[3] | 0xC0);
    start = find_stream_start(mono_first);
    ASSERT_TRUE(start.ok());
    EXPECT_EQ(start->first_frame, 384u);

    Bytes joint_first = pad_clip(1);
    // Clears the mode bits and sets 01, joint stereo, which still counts as two channels.
    joint_first[3] = static_cast<std::uint8_t>((joint_first[3] & 0x3F) | 0x40);
    start = find_stream_start(joint_first);
    ASSERT_TRUE(start.ok());
    EXPECT_EQ(start->first_frame, 0u);
}

TEST(FindStreamStart, AcceptsALoneFrameThatFillsTheData) {
    const Bytes clip = pad_clip(1);
    // There is no next frame to agree with, but this one ends exactly where the data ends, and
    // that is enough.
    const Bytes one_frame(clip.begin(), clip.begin() + 384);
    auto start = find_stream_start(one_frame);
    ASSERT_TRUE(start.ok());
    EXPECT_EQ(start->first_frame, 0u);
}

TEST(TrimPlan, FollowsTheExtension) {
    const auto info = [](std::optional<std::uint32_t> frames, const char* encoder,
                         std::uint16_t delay, std::uint16_t padding) {
        StreamHeader header;
        header.frame_count = frames;
        // A null encoder stands for an Info frame without the extension.
        if (encoder != nullptr) {
            LameExtension extension;
            // The encoder field takes exactly four letters, with no terminator.
            std::memcpy(extension.encoder, encoder, 4);
            extension.encoder_delay = delay;
            extension.encoder_padding = padding;
            header.extension = extension;
        }
        return std::optional<StreamHeader>(header);
    };
    StreamHeader vbri;
    vbri.kind = StreamHeader::Kind::Vbri;
    vbri.frame_count = 12;

    const struct {
        const char* name;
        std::optional<StreamHeader> header;
        std::uint64_t start_trim;
        std::optional<std::uint64_t> length;
    } cases[] = {
        {"no header", std::nullopt, 0, std::nullopt},
        {"Info, extension", info(40, "Lavc", 576, 1404), 1105, 44'100},
        {"Info, no extension", info(40, nullptr, 0, 0), 0, 46'080},
        {"padding below 529", info(40, "LAME", 576, 100), 1105, 44'975},
        {"padding 530", info(40, "LAME", 576, 530), 1105, 44'974},
        {"trims beyond the stream", info(1, "LAME", 576, 1404), 1105, 0},
        {"no frame count", info(std::nullopt, "LAME", 576, 1404), 1105, std::nullopt},
        {"VBRI", vbri, 0, 12 * 1152},
    };
    // With 40 frames and a padding of 530, the end trim is 530 - 529 = 1 and the length 46,080 -
    // 1,105 - 1 = 44,974. A padding below 529 gives an end trim of 0, not a negative one, and a
    // single frame with trims of 1,105 and 875 gives a length of 0 without wrapping. The start
    // trim applies even when the frame count is absent.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TrimPlan plan = TrimPlan::from_header(c.header, 1152);
        EXPECT_EQ(plan.start_trim, c.start_trim);
        EXPECT_EQ(plan.length, c.length);
    }
}

TEST(ParseStreamHeader, IgnoresAnExtensionOfAnotherEncoderOrWithABadCrc) {
    const struct {
        const char* name;
        Bytes file;
        bool extension;
    } cases[] = {
        {"Lavc", pad_clip(7), true},
        {"Xyzw", edit_clip7().encoder("Xyzw").bytes, false},
        {"LAME, CRC right", edit_clip7().encoder("LAME").fix_crc().bytes, true},
        {"LAME, CRC broken", edit_clip7().encoder("LAME").fix_crc().break_crc().bytes, false},
        {"Lavc, CRC broken", edit_clip7().break_crc().bytes, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteSpan frame = ByteSpan(c.file).subspan(CLIP7_INFO_FRAME, 1044);
        const auto header = parse_frame_header(frame);
        ASSERT_TRUE(header);
        const auto stream = parse_stream_header(frame, *header);
        ASSERT_TRUE(stream);
        // The frame count is kept even when the extension is ignored.
        EXPECT_EQ(stream->frame_count, 40u);
        // A wrong checksum rules out the extension for LAME but not for Lavc. This has to be an
        // ASSERT, because the lines below read through the optional.
        ASSERT_EQ(stream->extension.has_value(), c.extension);
        if (c.extension) {
            EXPECT_EQ(stream->extension->encoder_delay, 576);
            EXPECT_EQ(stream->extension->encoder_padding, 1404);
        }
    }
}

TEST(CutPacket, TrimsTheFrontShiftsAndCutsAtTheLength) {
    // Start trim, length and samples per packet. The kept range is samples 1,105 up to 45,205;
    // packet 39 starts at 44,928, so 277 of its samples are kept and packet 40 has none.
    const TrimPlan clip7{1105, 44'100, 1152};
    // The delay takes all of packet 0 and 2,000 - 1,152 = 848 samples of packet 1, which leaves
    // 304.
    const TrimPlan long_delay{2000, std::nullopt, 1152};
    const TrimPlan untrimmed{0, std::nullopt, 1152};
    const struct {
        const char* name;
        TrimPlan plan;
        std::uint64_t packet;
        std::uint32_t skip_front;
        std::uint32_t keep;
    } cases[] = {
        {"clip 7, first", clip7, 0, 1105, 47},
        {"clip 7, second", clip7, 1, 0, 1152},
        {"clip 7, last", clip7, 39, 0, 277},
        {"clip 7, beyond", clip7, 40, 0, 0},
        {"delay over a packet, first", long_delay, 0, 0, 0},
        {"delay over a packet, second", long_delay, 1, 848, 304},
        {"delay over a packet, third", long_delay, 2, 0, 1152},
        {"no trim", untrimmed, 1'000'000, 0, 1152},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PacketCut cut = cut_packet(c.plan, c.packet);
        EXPECT_EQ(cut.keep, c.keep);
        // When nothing is kept, skip_front has no effect on the output, so its value is left open.
        if (c.keep != 0) {
            EXPECT_EQ(cut.skip_front, c.skip_front);
        }
    }
}

TEST(Id3v2TagLength, CountsHeaderBodyAndFooter) {
    const struct {
        const char* name;
        Bytes bytes;
        // The whole tag in bytes, or 0 where there is no valid one.
        std::size_t length;
    } cases[] = {
        {"v2.4, 35-byte body", {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 35}, 45},
        {"synchsafe size", {'I', 'D', '3', 3, 0, 0, 0, 0, 0x52, 0x57}, 10 + 0x52 * 128 + 0x57},
        {"v2.4 with footer", {'I', 'D', '3', 4, 0, 0x10, 0, 0, 1, 0}, 10 + 128 + 10},
        {"size not synchsafe", {'I', 'D', '3', 4, 0, 0, 0, 0, 0x80, 0}, 0},
        {"no tag", {'T', 'A', 'G', 4, 0, 0, 0, 0, 0, 35}, 0},
        {"too short", {'I', 'D', '3'}, 0},
    };
    // The size has seven bits in each byte, so 0x52 0x57 is 82 * 128 + 87 = 10,583, and the ten
    // header bytes make 10,593. The footer flag 0x10 adds ten more, and a size byte with its top
    // bit set makes the tag invalid.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(id3v2_tag_length(c.bytes), c.length);
    }
    // The same size bytes as in the synchsafe case, here read from a real clip.
    EXPECT_EQ(id3v2_tag_length(MISS_CLIP), 10'593u);
}

}  // namespace
