/*
 * Works out from raw bytes where an MP3 stream begins, how long its frames are and which decoded
 * samples to keep. find_stream_start steps over leading tags, takes the first frame confirmed by
 * what follows it, and turns that frame's stream header, if there is one, into a TrimPlan.
 * next_frame then walks on from any offset, held to the first frame's properties, and cut_packet
 * applies the plan to one packet at a time. Nothing here keeps state between calls; lengths are
 * checked before bytes are read, and unusable input comes back as an empty optional, a zero or an
 * error.
 */
#include "sound/mp3_layout.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::size_t HEADER_BYTES = 4;
constexpr std::size_t LAME_EXTENSION_BYTES = 36;
constexpr std::size_t LAME_CRC_OFFSET = 34;  // inside the extension
constexpr std::size_t VBRI_OFFSET = 4 + 32;  // fixed, whatever the channel mode
// Added to the encoder's delay at the front and taken off its padding at the end; see
// TrimPlan::from_header.
constexpr std::uint32_t DECODER_DELAY = 529;

// Bit rates in kbit/s by bitrate index (1 to 14).
constexpr std::array<std::uint16_t, 15> MPEG1_LAYER1 = {0,   32,  64,  96,  128, 160, 192, 224,
                                                        256, 288, 320, 352, 384, 416, 448};
constexpr std::array<std::uint16_t, 15> MPEG1_LAYER2 = {0,   32,  48,  56,  64,  80,  96, 112,
                                                        128, 160, 192, 224, 256, 320, 384};
constexpr std::array<std::uint16_t, 15> MPEG1_LAYER3 = {0,   32,  40,  48,  56,  64,  80, 96,
                                                        112, 128, 160, 192, 224, 256, 320};
constexpr std::array<std::uint16_t, 15> MPEG2_LAYER1 = {0,   32,  48,  56,  64,  80,  96, 112,
                                                        128, 144, 160, 176, 192, 224, 256};
constexpr std::array<std::uint16_t, 15> MPEG2_LAYER23 = {0,  8,  16, 24,  32,  40,  48, 56,
                                                         64, 80, 96, 112, 128, 144, 160};
// MPEG-2 halves these rates and MPEG-2.5 quarters them, so index 0 means 44100, 22050 or 11025 Hz.
constexpr std::array<std::uint32_t, 3> MPEG1_RATES = {44100, 48000, 32000};

// Reads four bytes without a bounds check; callers compare the frame size first.
std::uint32_t read_be32(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
           (std::uint32_t{at[2]} << 8) | std::uint32_t{at[3]};
}

std::uint16_t read_be16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

// The array bound of 5 admits four-letter literals with their terminating zero, which is not
// compared.
bool has_tag(ByteSpan frame, std::size_t offset, const char (&tag)[5]) {
    return frame.size() >= offset + 4 && std::memcmp(frame.data() + offset, tag, 4) == 0;
}

bool encoder_is_known(const LameExtension& extension) {
    return std::memcmp(extension.encoder, "LAME", 4) == 0 ||
           std::memcmp(extension.encoder, "Lavf", 4) == 0 ||
           std::memcmp(extension.encoder, "Lavc", 4) == 0;
}

// The size check comes first because the later reads, up to the CRC's last byte at offset 35, rely
// on it. A failed check drops the whole extension, and with it both trims.
std::optional<LameExtension> parse_lame_extension(ByteSpan frame, std::size_t offset,
                                                  const FrameHeader& header) {
    if (frame.size() < offset + LAME_EXTENSION_BYTES) {
        return std::nullopt;
    }
    const std::uint8_t* at = frame.data() + offset;
    LameExtension extension;
    // Fills all nine characters from the file, so the text may lack a terminating zero; compare it
    // by length, not as a C string.
    std::memcpy(extension.encoder, at, sizeof extension.encoder);
    if (!encoder_is_known(extension)) {
        return std::nullopt;
    }
    // The other two encoders are held to the CRC only when the frame itself is protected by one.
    const bool verify = header.has_crc || std::memcmp(extension.encoder, "LAME", 4) == 0;
    if (verify) {
        const std::size_t crc_at = offset + LAME_CRC_OFFSET;
        // The sum runs from the first byte of the frame, not of the extension, up to the CRC
        // field.
        if (lame_tag_crc(frame.first(crc_at)) != read_be16(frame.data() + crc_at)) {
            return std::nullopt;
        }
    }
    // Two 12-bit numbers share three bytes: 24 04 8C (hex) gives a delay of 0x240 = 576 and a
    // padding of 0x48C = 1164.
    extension.encoder_delay = static_cast<std::uint16_t>((at[21] << 4) | (at[22] >> 4));
    extension.encoder_padding = static_cast<std::uint16_t>(((at[22] & 0x0F) << 8) | at[23]);
    return extension;
}

// Whether the frame at `offset` is followed by one of the same stream, or by the end.
bool confirmed_by_successor(ByteSpan file, std::size_t offset, const FrameHeader& header) {
    // A frame that runs past the data is refused, so after a true result the caller may take
    // frame_bytes from `offset` without another check.
    const std::size_t end = offset + header.frame_bytes;
    if (end == file.size()) {
        return true;
    }
    if (end > file.size()) {
        return false;
    }
    const auto successor = parse_frame_header(file.subspan(end));
    return successor && successor->same_stream_as(header);
}

}  // namespace

std::string ClipDecodeError::text() const {
    switch (kind) {
        case Kind::UnrecognizedFormat:
            return "UnrecognizedFormat";
        case Kind::NoStreams:
            return "NoStreams";
        case Kind::IoError:
            return "IoError(\"" + message + "\")";
        case Kind::DecodeError:
            return "DecodeError(\"" + message + "\")";
        case Kind::LimitError:
            return "LimitError(\"" + message + "\")";
        case Kind::ResetRequired:
            return "ResetRequired";
    }
    // Reached only if `kind` holds a value outside the enumeration.
    return "UnrecognizedFormat";
}

// MPEG-1 stereo without a CRC gives 4 + 32 = 36; MPEG-2 mono with one gives 4 + 2 + 9 = 15. Layers
// 1 and 2 add no side information.
std::size_t FrameHeader::side_info_end() const {
    std::size_t side_info = 0;
    if (layer == 3) {
        if (version == MpegVersion::Mpeg1) {
            side_info = mono() ? 17 : 32;
        } else {
            side_info = mono() ? 9 : 17;
        }
    }
    return HEADER_BYTES + (has_crc ? 2 : 0) + side_info;
}

bool FrameHeader::same_stream_as(const FrameHeader& other) const {
    return version == other.version && layer == other.layer && sample_rate == other.sample_rate &&
           mono() == other.mono();
}

// Worked example: FF FB 90 64 is MPEG-1 layer 3 without a CRC, bitrate index 9 (128 kbit/s), 44100
// Hz, unpadded, joint stereo, and so 417 bytes long.
std::optional<FrameHeader> parse_frame_header(ByteSpan bytes) {
    if (bytes.size() < HEADER_BYTES || bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) {
        return std::nullopt;
    }
    const unsigned version_bits = (bytes[1] >> 3) & 0x3;
    const unsigned layer_bits = (bytes[1] >> 1) & 0x3;
    const unsigned bitrate_index = bytes[2] >> 4;
    const unsigned rate_index = (bytes[2] >> 2) & 0x3;
    // Refusing these values here also keeps the table lookups below in range: the bitrate tables
    // end at index 14 and the rate table at index 2.
    if (version_bits == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 ||
        rate_index == 3) {
        return std::nullopt;
    }
    FrameHeader header;
    header.version = version_bits == 3   ? MpegVersion::Mpeg1
                     : version_bits == 2 ? MpegVersion::Mpeg2
                                         : MpegVersion::Mpeg25;
    // The layer is coded backwards: bits 3 mean layer 1 and bits 1 mean layer 3.
    header.layer = static_cast<std::uint8_t>(4 - layer_bits);
    // The bit is inverted: zero says that a CRC is present.
    header.has_crc = (bytes[1] & 0x1) == 0;
    header.padded = ((bytes[2] >> 1) & 0x1) != 0;
    header.channel_mode = static_cast<std::uint8_t>(bytes[3] >> 6);

    const bool mpeg1 = header.version == MpegVersion::Mpeg1;
    const std::array<std::uint16_t, 15>& rates =
        mpeg1 ? (header.layer == 1   ? MPEG1_LAYER1
                 : header.layer == 2 ? MPEG1_LAYER2
                                     : MPEG1_LAYER3)
              : (header.layer == 1 ? MPEG2_LAYER1 : MPEG2_LAYER23);
    header.bitrate_kbps = rates[bitrate_index];
    header.sample_rate = MPEG1_RATES[rate_index] >> (mpeg1                                  ? 0
                                                     : header.version == MpegVersion::Mpeg2 ? 1
                                                                                            : 2);
    const std::uint32_t bits_per_second = header.bitrate_kbps * 1000;
    const std::uint32_t pad = header.padded ? 1 : 0;
    if (header.layer == 1) {
        header.samples_per_frame = 384;
        // Layer 1 is measured in four-byte slots, so the division must truncate before the
        // multiplication: 384 kbit/s at 44100 Hz gives 104 slots, 416 bytes, or 420 when padded.
        header.frame_bytes = (12 * bits_per_second / header.sample_rate + pad) * 4;
    } else if (header.layer == 2 || mpeg1) {
        header.samples_per_frame = 1152;
        header.frame_bytes = 144 * bits_per_second / header.sample_rate + pad;
    } else {
        // Layer 3 of MPEG-2 and 2.5 carries half the samples, hence 72 in place of 144: 64 kbit/s
        // at 22050 Hz gives 208 bytes.
        header.samples_per_frame = 576;
        header.frame_bytes = 72 * bits_per_second / header.sample_rate + pad;
    }
    return header;
}

std::size_t id3v2_tag_length(ByteSpan bytes) {
    constexpr std::size_t TAG_HEADER_BYTES = 10;
    // Neither version byte of a real tag is 0xFF, so such bytes are taken as a chance match.
    if (bytes.size() < TAG_HEADER_BYTES || std::memcmp(bytes.data(), "ID3", 3) != 0 ||
        bytes[3] == 0xFF || bytes[4] == 0xFF) {
        return 0;
    }
    std::size_t body = 0;
    for (std::size_t i = 6; i < TAG_HEADER_BYTES; ++i) {
        if (bytes[i] & 0x80) {
            return 0;  // not a synchsafe size: not a tag
        }
        // Each size byte carries seven bits: 00 00 02 01 is 2 * 128 + 1 = 257, making a tag of 267
        // bytes without a footer.
        body = (body << 7) | bytes[i];
    }
    // The stored size leaves out both the header and the footer; the footer exists from version 4
    // on.
    const bool has_footer = bytes[3] >= 4 && (bytes[5] & 0x10) != 0;
    return TAG_HEADER_BYTES + body + (has_footer ? TAG_HEADER_BYTES : 0);
}

std::uint16_t lame_tag_crc(ByteSpan bytes) {
    // Built at compile time, one entry per byte value; entry 1, for instance, is 0xC0C1. The
    // constant 0xA001 is 0x8005 with its bits reversed, which is why the shifts go right.
    static constexpr auto TABLE = [] {
        std::array<std::uint16_t, 256> table{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned value = i;
            for (int bit = 0; bit < 8; ++bit) {
                value = (value & 1) ? (value >> 1) ^ 0xA001 : value >> 1;
            }
            table[i] = static_cast<std::uint16_t>(value);
        }
        return table;
    }();
    std::uint16_t crc = 0;
    for (const std::uint8_t byte : bytes) {
        crc = static_cast<std::uint16_t>((crc >> 8) ^ TABLE[(crc ^ byte) & 0xFF]);
    }
    return crc;
}

// Must make the same tag tests as parse_stream_header, which returns a value exactly when this is
// true. If the two drift apart, a header frame could be taken for audio.
bool frame_holds_stream_header(ByteSpan frame, const FrameHeader& header) {
    const std::size_t tag_at = header.side_info_end();
    return has_tag(frame, tag_at, "Info") || has_tag(frame, tag_at, "Xing") ||
           has_tag(frame, VBRI_OFFSET, "VBRI");
}

// A header cut short still yields a result with the fields read so far, because the frame holds no
// audio either way.
std::optional<StreamHeader> parse_stream_header(ByteSpan frame, const FrameHeader& header) {
    const std::size_t tag_at = header.side_info_end();
    if (has_tag(frame, tag_at, "Info") || has_tag(frame, tag_at, "Xing")) {
        StreamHeader result;
        result.kind = StreamHeader::Kind::Info;
        std::size_t at = tag_at + 4;
        if (frame.size() < at + 4) {
            return result;
        }
        const std::uint32_t flags = read_be32(frame.data() + at);
        at += 4;
        const std::size_t field_bytes[] = {4, 4, 100, 4};  // frames, bytes, TOC, quality
        // A field whose flag is clear takes no room, so `at` moves only past those present. With
        // all four, the extension starts 120 bytes after the tag: at 156 in an MPEG-1 stereo frame
        // without a CRC.
        for (std::size_t field = 0; field < 4; ++field) {
            if ((flags & (1u << field)) == 0) {
                continue;
            }
            if (frame.size() < at + field_bytes[field]) {
                return result;
            }
            if (field == 0) {
                result.frame_count = read_be32(frame.data() + at);
            }
            at += field_bytes[field];
        }
        result.extension = parse_lame_extension(frame, at, header);
        return result;
    }
    if (has_tag(frame, VBRI_OFFSET, "VBRI")) {
        // "VBRI", version, delay, quality (2 bytes each), byte count, frame count.
        constexpr std::size_t FRAME_COUNT_AT = VBRI_OFFSET + 14;
        StreamHeader result;
        result.kind = StreamHeader::Kind::Vbri;
        if (frame.size() >= FRAME_COUNT_AT + 4) {
            result.frame_count = read_be32(frame.data() + FRAME_COUNT_AT);
        }
        return result;
    }
    return std::nullopt;
}

TrimPlan TrimPlan::from_header(const std::optional<StreamHeader>& header,
                               std::uint32_t samples_per_packet) {
    TrimPlan plan;
    plan.samples_per_packet = samples_per_packet;
    if (!header) {
        return plan;
    }
    // Widened before multiplying: a 32-bit frame count times the packet size can exceed 32 bits
    // but not 64.
    const std::optional<std::uint64_t> whole =
        header->frame_count
            ? std::optional<std::uint64_t>(std::uint64_t{*header->frame_count} * samples_per_packet)
            : std::nullopt;
    if (header->kind == StreamHeader::Kind::Info && header->extension) {
        const LameExtension& extension = *header->extension;
        // A delay of 576 and a padding of 1164 give a start trim of 1105 and an end trim of 635.
        // With 100 frames of 1152 samples, the length is 115200 - 1740 = 113460.
        plan.start_trim = std::uint64_t{extension.encoder_delay} + DECODER_DELAY;
        // The comparison keeps the unsigned subtraction from wrapping when the padding is shorter
        // than the decoder's delay.
        const std::uint64_t end_trim = extension.encoder_padding > DECODER_DELAY
                                           ? extension.encoder_padding - DECODER_DELAY
                                           : 0;
        if (whole) {
            // A header that promises fewer samples than the trims take leaves nothing.
            const std::uint64_t trims = plan.start_trim + end_trim;
            plan.length = *whole > trims ? *whole - trims : 0;
        }
        // Without a frame count the length stays unset: the front is trimmed, but the padding is
        // not.
        return plan;
    }
    // A VBRI header, or an Info header without a usable extension, limits the length to whole
    // frames and trims nothing at the front.
    plan.length = whole;
    return plan;
}

// With a start trim of 1105 and a length of 113460, packet 0 skips 1105 samples and keeps 47,
// packet 1 keeps all 1152, and packet 99 keeps its first 517.
PacketCut cut_packet(const TrimPlan& plan, std::uint64_t index) {
    const std::uint64_t size = plan.samples_per_packet;
    const std::uint64_t start = index * size;
    const std::uint64_t end = start + size;
    // Returning here also ensures that skip_front is less than the packet size, so the subtraction
    // below cannot wrap.
    if (end <= plan.start_trim) {
        return {};
    }
    const std::uint64_t skip_front = start < plan.start_trim ? plan.start_trim - start : 0;
    std::uint64_t keep = size - skip_front;
    if (plan.length) {
        // Position of the first kept sample in the trimmed stream; never negative, since
        // skip_front has already carried it up to the start trim.
        const std::uint64_t shifted_start = start + skip_front - plan.start_trim;
        keep = shifted_start >= *plan.length ? 0 : std::min(keep, *plan.length - shifted_start);
    }
    if (keep == 0) {
        return {};
    }
    return {static_cast<std::uint32_t>(skip_front), static_cast<std::uint32_t>(keep)};
}

Result<StreamStart, ClipDecodeError> find_stream_start(ByteSpan file) {
    std::size_t offset = 0;
    // Several tags may follow one another. A recognised tag is at least ten bytes long, so the
    // loop advances each time.
    while (const std::size_t tag = id3v2_tag_length(file.subspan(offset))) {
        // Keeps `offset` within the file, which the subspan calls and the subtraction here depend
        // on.
        if (tag > file.size() - offset) {
            return fail(ClipDecodeError{ClipDecodeError::Kind::IoError,
                                        "the data ends inside the ID3v2 tag"});
        }
        offset += tag;
    }
    // Advances one byte at a time, since junk before the first frame can have any length. Running
    // out of data, as with an empty file, ends in UnrecognizedFormat.
    for (; offset + HEADER_BYTES <= file.size(); ++offset) {
        const auto header = parse_frame_header(file.subspan(offset));
        if (!header || !confirmed_by_successor(file, offset, *header)) {
            continue;
        }
        const ByteSpan frame = file.subspan(offset, header->frame_bytes);
        const auto stream_header = parse_stream_header(frame, *header);
        StreamStart start;
        start.first_frame = offset;
        start.header = *header;
        // Tells the caller that this frame carries no audio, although first_frame still points at
        // it.
        start.first_frame_is_header = stream_header.has_value();
        start.plan = TrimPlan::from_header(stream_header, header->samples_per_frame);
        return start;
    }
    return fail(ClipDecodeError{ClipDecodeError::Kind::UnrecognizedFormat, {}});
}

// To walk a stream, pass the end of the last frame, its offset plus frame_bytes. A frame found
// exactly there is accepted without looking at its successor, so the last frame counts even when
// other data follows it.
std::optional<FrameSpan> next_frame(ByteSpan file, std::size_t offset, const FrameHeader& stream) {
    for (std::size_t at = offset; at + HEADER_BYTES <= file.size(); ++at) {
        const auto header = parse_frame_header(file.subspan(at));
        if (!header || !header->same_stream_as(stream)) {
            continue;
        }
        if (at == offset) {
            if (at + header->frame_bytes > file.size()) {
                return std::nullopt;  // the data ends inside this frame
            }
            return FrameSpan{at, *header};
        }
        // Where junk had to be skipped, a chance sync pattern is ruled out the way the
        // first frame is: by the frame that follows.
        if (confirmed_by_successor(file, at, *header)) {
            return FrameSpan{at, *header};
        }
    }
    return std::nullopt;
}
