// The byte-level layout of an MP3 file image: the leading ID3v2 tag, frame headers, the
// stream's first frame, its Info/Xing/VBRI header with the LAME-style extension, and the
// gapless trim plan that follows from them. Pure parsing: no decoding, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"

using ByteSpan = std::span<const std::uint8_t>;

// Why an MP3 image could not be opened. `text()` is the text the fatal report shows.
struct ClipDecodeError {
    enum class Kind {
        UnrecognizedFormat,
        NoStreams,
        IoError,
        DecodeError,
        LimitError,
        ResetRequired
    };
    Kind kind = Kind::UnrecognizedFormat;
    std::string message;  // only for IoError, DecodeError and LimitError

    std::string text() const;
};

enum class MpegVersion : std::uint8_t { Mpeg1, Mpeg2, Mpeg25 };

struct FrameHeader {
    MpegVersion version = MpegVersion::Mpeg1;
    std::uint8_t layer = 3;  // 1, 2 or 3
    bool has_crc = false;    // a 16-bit CRC follows the header
    std::uint32_t bitrate_kbps = 0;
    std::uint32_t sample_rate = 0;
    bool padded = false;
    std::uint8_t channel_mode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    std::uint32_t frame_bytes = 0;  // header included
    std::uint32_t samples_per_frame = 0;

    bool mono() const { return channel_mode == 3; }
    std::uint16_t channels() const { return mono() ? 1 : 2; }
    // Offset of an Info/Xing tag inside the frame: just after the side information.
    std::size_t side_info_end() const;
    // The properties every frame of one stream shares; bit rate and the kind of
    // two-channel mode may change from frame to frame.
    bool same_stream_as(const FrameHeader& other) const;
};

// The header at the start of `bytes`, or nothing when those four bytes are not a frame
// header this program can size (free-format bit rate and reserved values are refused).
std::optional<FrameHeader> parse_frame_header(ByteSpan bytes);

// Length of the ID3v2 tag at the start of `bytes` (footer included), 0 when there is none.
// The length may exceed `bytes.size()`; the caller decides what a cut-off tag means.
std::size_t id3v2_tag_length(ByteSpan bytes);

// What a frame that carries a stream header says, and what the stream loses at its ends.
struct LameExtension {
    char encoder[9] = {};
    std::uint16_t encoder_delay = 0;    // 12 bits
    std::uint16_t encoder_padding = 0;  // 12 bits
};

struct StreamHeader {
    enum class Kind { Info, Vbri };
    Kind kind = Kind::Info;
    std::optional<std::uint32_t> frame_count;  // audio frames, this one not counted
    std::optional<LameExtension> extension;    // only when usable: known encoder, CRC good
};

// The tag kind a frame carries, if any: such a frame holds no audio.
bool frame_holds_stream_header(ByteSpan frame, const FrameHeader& header);

// The Info/Xing or VBRI header of a whole frame, if it carries one. The LAME-style
// extension is kept only when its encoder string starts with "LAME", "Lavf" or "Lavc" and,
// for "LAME" or a frame with a CRC, its own CRC matches.
std::optional<StreamHeader> parse_stream_header(ByteSpan frame, const FrameHeader& header);

// CRC-16 with the reflected 0x8005 polynomial, initial value 0: the checksum the
// LAME-style extension stores over the frame bytes before it.
std::uint16_t lame_tag_crc(ByteSpan bytes);

// Samples (per channel) the stream loses at its front, and its length when known.
struct TrimPlan {
    std::uint64_t start_trim = 0;
    std::optional<std::uint64_t> length;
    std::uint32_t samples_per_packet = 1152;

    static TrimPlan from_header(const std::optional<StreamHeader>& header,
                                std::uint32_t samples_per_packet);
};

// Which of a packet's samples (per channel) are kept.
struct PacketCut {
    std::uint32_t skip_front = 0;
    std::uint32_t keep = 0;
};

// Packet `index` starts at index * samples_per_packet; it loses what lies before the start
// trim and, shifted back by it, what lies beyond the stream length.
PacketCut cut_packet(const TrimPlan& plan, std::uint64_t index);

// Where the stream starts and how it is to be trimmed.
struct StreamStart {
    std::size_t first_frame = 0;  // offset of the first frame
    FrameHeader header;           // of the first frame
    bool first_frame_is_header = false;
    TrimPlan plan;
};

// Skips leading ID3v2 tags and finds the first frame whose successor agrees with it (or
// that ends exactly where the data ends), then reads its stream header.
Result<StreamStart, ClipDecodeError> find_stream_start(ByteSpan file);

// The next frame of the stream at or after `offset`, skipping bytes that do not start a
// frame of the same stream. Nothing when no complete frame is left.
struct FrameSpan {
    std::size_t offset = 0;
    FrameHeader header;
};
std::optional<FrameSpan> next_frame(ByteSpan file, std::size_t offset, const FrameHeader& stream);
