#include "audio/pulse/reckoning.hpp"

#include <algorithm>

namespace {

// How a fixed buffer is split, in eighths of it: what the server holds at the device, and
// the size of its requests for more.
constexpr std::uint32_t DEVICE_EIGHTHS = 1;
constexpr std::uint32_t REQUEST_EIGHTHS = 3;

}  // namespace

// A fixed frame count bounds the whole delay from a write to the sink's device: the
// stream's queue and what the server holds at the device together. In the server's
// traditional mode it holds tlength - 2 minreq at the device: an eighth of the buffer, the
// share that with the rewrite's guard and the question's answer makes a hit's constant
// delay (PipeWire runs its graph at that quantum). It asks for three eighths each time that
// much has played, so the queue swings between four and seven eighths of the buffer (the
// whole buffer at its top with the device's share), deep enough for a busy machine, while
// the output thread wakes only some sixty times a second. Hits do not wait behind the
// queue: they are written into it at their due frames (the stream's place_waiting_voices).
// The other modes were measured worse: EARLY_REQUESTS holds minreq at the device, so the
// same share means a request per eighth, twice the wakeups, and PipeWire then runs its
// graph at that request too; ADJUST_LATENCY gives the device about half the buffer.
// The device's default buffer size leaves every value to the server.
pa_buffer_attr playback_buffer(std::optional<std::uint32_t> buffer_frames,
                               std::size_t frame_bytes) {
    constexpr auto SERVER_CHOOSES = static_cast<std::uint32_t>(-1);
    pa_buffer_attr buffer{.maxlength = SERVER_CHOOSES,
                          .tlength = SERVER_CHOOSES,
                          .prebuf = SERVER_CHOOSES,
                          .minreq = SERVER_CHOOSES,
                          .fragsize = SERVER_CHOOSES};
    if (buffer_frames) {
        const auto eighths = [&](std::uint32_t count) {
            return std::max<std::uint32_t>(*buffer_frames / 8 * count, 1);
        };
        const std::uint32_t device = eighths(DEVICE_EIGHTHS);
        const std::uint32_t request = eighths(REQUEST_EIGHTHS);
        buffer.tlength = static_cast<std::uint32_t>((device + 2 * request) * frame_bytes);
        buffer.minreq = static_cast<std::uint32_t>(request * frame_bytes);
    }
    return buffer;
}

// Twice the fixed buffer, which holds whatever the stream queues ahead of its sink; a tenth
// of a second where the server chose the buffer.
std::uint32_t rewritable_frames(const OutputConfig& config) {
    if (config.buffer_frames) {
        return 2 * *config.buffer_frames;
    }
    return std::max<std::uint32_t>(config.sample_rate / 10, 1);
}

std::uint64_t frames_in(std::uint64_t usec, std::uint32_t rate) {
    return usec * rate / PA_USEC_PER_SEC;
}

std::chrono::nanoseconds constant_delay(const pa_timing_info& timing) {
    return std::chrono::microseconds(timing.configured_sink_usec + REWRITE_GUARD_USEC +
                                     ANSWER_ALLOWANCE_USEC);
}

WallTime wall_time_of(const timeval& stamp) {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(
        std::chrono::seconds(stamp.tv_sec) + std::chrono::microseconds(stamp.tv_usec)));
}

std::optional<std::uint64_t> frames_taken(const pa_timing_info& timing, std::size_t frame_bytes) {
    if (timing.read_index_corrupt != 0 || timing.read_index < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(timing.read_index) / frame_bytes;
}

// The server's own figures: what it had taken, and what its sink held, when it answered.
// Not libpulse's smoothed clock, which trails a change of the sink's latency by milliseconds
// for a second or so.
std::optional<SpeakerAnswer> speaker_answer(const pa_timing_info& timing, std::size_t frame_bytes,
                                            std::uint32_t rate, Instant answered) {
    const std::optional<std::uint64_t> taken = frames_taken(timing, frame_bytes);
    if (!taken) {
        return std::nullopt;
    }
    return SpeakerAnswer{.taken = *taken,
                         .sink_holds = frames_in(timing.sink_usec, rate),
                         .playing = timing.playing != 0,
                         .answered = answered};
}
