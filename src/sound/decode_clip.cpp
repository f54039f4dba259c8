#include "sound/decode_clip.hpp"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/fatal.hpp"
#include "sound/sample_block.hpp"

namespace {

constexpr std::uint64_t NANOS_PER_SECOND = 1'000'000'000;

struct HandleDeleter {
    void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};
using Mpg123Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

ClipDecodeError decoder_error(int code) {
    return {ClipDecodeError::Kind::DecodeError, mpg123_plain_strerror(code)};
}

// A decoder that takes whole frames, one at a time, and does nothing on its own account:
// no gapless trimming, no Info frame handling, no resampling, no messages. Which frames
// it sees and which of their samples are kept is decided here, from the stream's layout.
Result<Mpg123Handle, ClipDecodeError> open_frame_decoder() {
    int code = MPG123_OK;
    Mpg123Handle handle(mpg123_new(nullptr, &code));
    if (!handle) {
        return fail(decoder_error(code));
    }
    const long flags =
        MPG123_QUIET | MPG123_FORCE_FLOAT | MPG123_NO_READAHEAD | MPG123_IGNORE_INFOFRAME;
    if ((code = mpg123_param(handle.get(), MPG123_FLAGS, flags, 0)) != MPG123_OK ||
        (code = mpg123_format_none(handle.get())) != MPG123_OK) {
        return fail(decoder_error(code));
    }
    const long* rates = nullptr;
    std::size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (std::size_t i = 0; i < rate_count; ++i) {
        code =
            mpg123_format(handle.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
        if (code != MPG123_OK) {
            return fail(decoder_error(code));
        }
    }
    if ((code = mpg123_open_feed(handle.get())) != MPG123_OK) {
        return fail(decoder_error(code));
    }
    return handle;
}

// Decodes one whole frame; an empty span when the frame does not decode. The decoder keeps
// what later frames need (bit reservoir, filter state), so every frame goes through it.
std::span<const float> decode_frame(mpg123_handle* handle, ByteSpan frame, std::uint16_t channels) {
    if (mpg123_feed(handle, frame.data(), frame.size()) != MPG123_OK) {
        return {};
    }
    const int next = mpg123_framebyframe_next(handle);
    if (next == MPG123_NEW_FORMAT) {
        long rate = 0;
        int format_channels = 0;
        int encoding = 0;
        if (mpg123_getformat(handle, &rate, &format_channels, &encoding) != MPG123_OK ||
            encoding != MPG123_ENC_FLOAT_32 || format_channels != channels) {
            return {};
        }
    } else if (next != MPG123_OK) {
        return {};
    }
    off_t number = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    if (mpg123_framebyframe_decode(handle, &number, &audio, &bytes) != MPG123_OK ||
        audio == nullptr) {
        return {};
    }
    // The decoder's output buffer is aligned for the float samples it was told to produce.
    return {reinterpret_cast<const float*>(audio), bytes / sizeof(float)};
}

// One file's audio frames and what each of them keeps, read before anything is decoded,
// so that the samples can go straight into a block of their final size.
struct ClipLayout {
    struct Packet {
        ByteSpan frame;
        PacketCut cut;
    };
    std::vector<Packet> packets;
    std::size_t sample_count = 0;  // all channels counted, when every frame decodes
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
};

Result<ClipLayout, ClipDecodeError> read_clip_layout(ByteSpan file) {
    const StreamStart stream = TRY(find_stream_start(file));
    ClipLayout layout;
    layout.channels = stream.header.channels();
    layout.sample_rate = stream.header.sample_rate;
    layout.packets.reserve(file.size() / stream.header.frame_bytes + 1);
    std::size_t offset = stream.first_frame;
    if (stream.first_frame_is_header) {
        offset += stream.header.frame_bytes;
    }
    while (const auto frame = next_frame(file, offset, stream.header)) {
        offset = frame->offset + frame->header.frame_bytes;
        const ByteSpan bytes = file.subspan(frame->offset, frame->header.frame_bytes);
        if (frame_holds_stream_header(bytes, frame->header)) {
            continue;
        }
        const PacketCut cut = cut_packet(stream.plan, layout.packets.size());
        layout.packets.push_back({bytes, cut});
        layout.sample_count += std::size_t{cut.keep} * layout.channels;
    }
    return layout;
}

// Decodes every frame of the layout into `out`, which has room for its sample_count, and
// answers how many samples it wrote: fewer when a frame fails to decode.
Result<std::size_t, ClipDecodeError> decode_into(const ClipLayout& layout, float* out) {
    const auto decoder = TRY(open_frame_decoder());
    std::size_t written = 0;
    for (const ClipLayout::Packet& packet : layout.packets) {
        // Every frame goes through the decoder, kept or not: later frames build on it.
        const std::span<const float> decoded =
            decode_frame(decoder.get(), packet.frame, layout.channels);
        const std::size_t first = std::size_t{packet.cut.skip_front} * layout.channels;
        if (decoded.size() <= first) {
            continue;
        }
        const std::size_t count = std::min<std::size_t>(
            std::size_t{packet.cut.keep} * layout.channels, decoded.size() - first);
        std::memcpy(out + written, decoded.data() + first, count * sizeof(float));
        written += count;
    }
    return written;
}

}  // namespace

Result<std::vector<SoundClip>, ClipDecodeError> decode_clips(std::span<const ByteSpan> files) {
    std::vector<ClipLayout> layouts;
    layouts.reserve(files.size());
    std::size_t total = 0;
    for (const ByteSpan file : files) {
        layouts.push_back(TRY(read_clip_layout(file)));
        total += layouts.back().sample_count;
    }
    const std::shared_ptr<float[]> block = allocate_sample_block(total);

    std::vector<SoundClip> clips;
    clips.reserve(layouts.size());
    std::size_t offset = 0;
    for (const ClipLayout& layout : layouts) {
        float* const samples = block.get() + offset;
        SoundClip& clip = clips.emplace_back();
        clip.samples = std::shared_ptr<const float[]>(block, samples);
        clip.sample_count = TRY(decode_into(layout, samples));
        clip.channels = layout.channels;
        clip.sample_rate = layout.sample_rate;
        clip.duration = clip_duration(clip.sample_count, clip.sample_rate, clip.channels);
        offset += layout.sample_count;
    }
    return clips;
}

Duration clip_duration(std::uint64_t sample_count, std::uint32_t sample_rate,
                       std::uint16_t channels) {
    if (sample_rate == 0) {
        fatal("audio should always have a non zero SampleRate");
    }
    if (channels == 0) {
        fatal("audio should always have at least one channel");
    }
    if (sample_count > std::numeric_limits<std::uint64_t>::max() / NANOS_PER_SECOND) {
        fatal("clip too long to time: " + std::to_string(sample_count) +
              " samples overflow 64-bit nanoseconds");
    }
    const std::uint64_t nanos = sample_count * NANOS_PER_SECOND / sample_rate / channels;
    return {nanos / NANOS_PER_SECOND, static_cast<std::uint32_t>(nanos % NANOS_PER_SECOND)};
}
