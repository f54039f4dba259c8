// Records a PipeWire sink's monitor for the latency benchmark, every buffer dated by its first
// frame on CLOCK_MONOTONIC.
//
//   pipewire_monitor_recorder --sink NAME --samples FILE --dates FILE
//                             [--rate HZ] [--channels N] [--latency FRAMES/HZ] [--name NODE]
//
// A native capture stream, not parec: parec forces the graph to 256 frames and at 128 hands
// over two cycles at a time. This stream asks for node.latency 2048/48000 by default, larger
// than any player asks, so the graph keeps the quantum the program makes.
//
// The dating rule. The process callback runs on the graph's data thread in the cycle that
// delivers the buffer; pw_stream_get_time_n read there tells that cycle: `now`, when the
// driver started it, and `delay`, how long ago the buffer's first frame left the device (the
// monitor's own latency, 0 on a null sink). So the first frame is dated now - delay / rate.
// The monitor hands on what the sink rendered the cycle before (a player's buffer written in
// the cycle that started at t comes dated t plus one quantum), which is what a sound card
// would start to play as this cycle starts, one quantum after it was written.
//
// FILE of --samples gets the frames as interleaved 32-bit floats; FILE of --dates one line
// per buffer: "first-frame-index first-frame-ns now-ns delay ticks frames rate-denominator
// after-loss". `ticks` is the graph's position at `now`. When the recorder's thread wakes too
// late for a cycle, a cycle's buffer is lost: the next buffer's ticks are not the last one's
// ticks plus its frames. That buffer has after-loss 1 (its date
// may be a cycle off) and the summary counts the lost cycles. The callback only copies
// into rings made beforehand; the main thread writes them out. "recording" on standard
// output once the first buffer has come; SIGINT or SIGTERM ends the recording, and a summary
// goes to standard error. Exit status 1 when the stream fails or a ring overflowed.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ending_signals.hpp"

namespace {

// A buffer's place in the recording and its date.
struct BufferDate {
    std::uint64_t first_frame;
    std::int64_t first_frame_ns;
    std::int64_t now_ns;
    std::int64_t delay;
    std::uint64_t ticks;
    std::uint32_t frames;
    std::uint32_t rate_denominator;
    std::uint32_t after_loss;
};

// One writer (the data thread), one reader (the main thread); sized so it never fills while
// the reader empties it every 50 ms.
template <typename T>
class Ring {
  public:
    explicit Ring(std::size_t capacity) : slots_(capacity) {}

    bool push(const T* items, std::size_t count) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t head = head_.load(std::memory_order_acquire);
        if (slots_.size() - (tail - head) < count) {
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            slots_[(tail + i) % slots_.size()] = items[i];
        }
        tail_.store(tail + count, std::memory_order_release);
        return true;
    }

    // Hands every item there is to `consume` as at most two contiguous runs.
    template <typename Consume>
    void drain(Consume consume) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        const std::size_t at = head % slots_.size();
        const std::size_t count = tail - head;
        const std::size_t first = std::min(count, slots_.size() - at);
        consume(slots_.data() + at, first);
        consume(slots_.data(), count - first);
        head_.store(tail, std::memory_order_release);
    }

  private:
    std::vector<T> slots_;
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
};

constexpr std::size_t RING_SECONDS = 30;

struct Recorder {
    std::uint32_t rate = 48000;
    std::uint32_t channels = 2;
    pw_stream* stream = nullptr;
    Ring<float> samples;
    Ring<BufferDate> dates;
    // Only the data thread writes these until it stops; the main thread reads them after.
    std::uint64_t frames = 0;
    std::uint64_t buffers = 0;
    std::uint64_t lost_cycles = 0;
    std::uint64_t next_ticks = 0;
    std::uint32_t smallest = UINT32_MAX;
    std::uint32_t largest = 0;
    std::int64_t smallest_delay = INT64_MAX;
    std::int64_t largest_delay = INT64_MIN;
    std::atomic<bool> overflowed{false};
    std::atomic<bool> started{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> stopping{false};

    Recorder(std::uint32_t rate_hz, std::uint32_t channel_count)
        : rate(rate_hz),
          channels(channel_count),
          samples(RING_SECONDS * rate_hz * channel_count),
          dates(RING_SECONDS * rate_hz / 16) {}
};

// `ticks` of the graph's clock, whose rate is the seconds a tick lasts.
std::int64_t nanoseconds(std::int64_t ticks, spa_fraction rate) {
    return rate.denom == 0 ? 0
                           : ticks * static_cast<std::int64_t>(SPA_NSEC_PER_SEC) * rate.num /
                                 static_cast<std::int64_t>(rate.denom);
}

// On the data thread: copies and dates the buffer; no lock, allocation or system call.
void on_process(void* data) {
    auto& recorder = *static_cast<Recorder*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(recorder.stream);
    if (buffer == nullptr) {
        return;
    }
    pw_time time{};
    pw_stream_get_time_n(recorder.stream, &time, sizeof time);
    const spa_data& plane = buffer->buffer->datas[0];
    if (plane.data != nullptr && plane.chunk != nullptr) {
        const std::uint32_t offset = std::min(plane.chunk->offset, plane.maxsize);
        const std::uint32_t size = std::min(plane.chunk->size, plane.maxsize - offset);
        const auto count = static_cast<std::uint32_t>(size / (sizeof(float) * recorder.channels));
        const auto* first =
            reinterpret_cast<const float*>(static_cast<const char*>(plane.data) + offset);
        const bool after_loss = recorder.buffers > 0 && time.ticks != recorder.next_ticks;
        recorder.lost_cycles += after_loss ? 1 : 0;
        const BufferDate date{recorder.frames, time.now - nanoseconds(time.delay, time.rate),
                              time.now,        time.delay,
                              time.ticks,      count,
                              time.rate.denom, after_loss ? 1U : 0U};
        recorder.next_ticks = time.ticks + count;
        if (!recorder.samples.push(first, std::size_t{count} * recorder.channels) ||
            !recorder.dates.push(&date, 1)) {
            recorder.overflowed.store(true, std::memory_order_relaxed);
        }
        recorder.frames += count;
        ++recorder.buffers;
        recorder.smallest = std::min(recorder.smallest, count);
        recorder.largest = std::max(recorder.largest, count);
        recorder.smallest_delay = std::min(recorder.smallest_delay, time.delay);
        recorder.largest_delay = std::max(recorder.largest_delay, time.delay);
        recorder.started.store(true, std::memory_order_release);
    }
    pw_stream_queue_buffer(recorder.stream, buffer);
}

void on_state_changed(void* data, pw_stream_state /*old*/, pw_stream_state state,
                      const char* error) {
    auto& recorder = *static_cast<Recorder*>(data);
    if (state == PW_STREAM_STATE_ERROR ||
        (state == PW_STREAM_STATE_UNCONNECTED && !recorder.stopping.load())) {
        std::fprintf(stderr, "pipewire_monitor_recorder: stream %s%s%s\n",
                     pw_stream_state_as_string(state), error ? ": " : "", error ? error : "");
        recorder.failed.store(true);
    }
}

const pw_stream_events STREAM_EVENTS = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = on_state_changed;
    events.process = on_process;
    return events;
}();

struct Options {
    std::string sink;
    std::string samples_path;
    std::string dates_path;
    std::uint32_t rate = 48000;
    std::uint32_t channels = 2;
    std::string latency = "2048/48000";
    std::string name = "thwack-bench-recorder";  // its node's, in the graph
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--sink") {
            options.sink = value;
        } else if (name == "--samples") {
            options.samples_path = value;
        } else if (name == "--dates") {
            options.dates_path = value;
        } else if (name == "--rate") {
            options.rate = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
        } else if (name == "--channels") {
            options.channels = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
        } else if (name == "--latency") {
            options.latency = value;
        } else if (name == "--name") {
            options.name = value;
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && !options.sink.empty() && !options.samples_path.empty() &&
           !options.dates_path.empty() && options.rate > 0 && options.channels > 0 &&
           options.channels <= SPA_AUDIO_MAX_CHANNELS;
}

void write_out(Recorder& recorder, std::FILE* samples, std::FILE* dates) {
    recorder.samples.drain([samples](const float* items, std::size_t count) {
        std::fwrite(items, sizeof(float), count, samples);
    });
    recorder.dates.drain([dates](const BufferDate* items, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const BufferDate& d = items[i];
            std::fprintf(dates, "%llu %lld %lld %lld %llu %u %u %u\n",
                         static_cast<unsigned long long>(d.first_frame),
                         static_cast<long long>(d.first_frame_ns), static_cast<long long>(d.now_ns),
                         static_cast<long long>(d.delay), static_cast<unsigned long long>(d.ticks),
                         d.frames, d.rate_denominator, d.after_loss);
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: pipewire_monitor_recorder --sink NAME --samples FILE --dates FILE "
                     "[--rate HZ] [--channels N] [--latency FRAMES/HZ] [--name NODE]\n");
        return 2;
    }
    std::FILE* samples = std::fopen(options.samples_path.c_str(), "wb");
    std::FILE* dates = std::fopen(options.dates_path.c_str(), "w");
    if (samples == nullptr || dates == nullptr) {
        std::perror("pipewire_monitor_recorder: cannot open the output");
        return 1;
    }
    const sigset_t ending = block_ending_signals();

    pw_init(&argc, &argv);
    Recorder recorder(options.rate, options.channels);
    pw_thread_loop* loop = pw_thread_loop_new("recorder", nullptr);
    // client-rt.conf gives the data thread real-time scheduling where the system allows it,
    // as the program's own stream has; a recorder that is late itself would lose cycles.
    pw_context* context =
        pw_context_new(pw_thread_loop_get_loop(loop),
                       pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
        "Production", PW_KEY_NODE_NAME, options.name.c_str(), PW_KEY_APP_NAME, options.name.c_str(),
        PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_TARGET_OBJECT, options.sink.c_str(),
        PW_KEY_NODE_LATENCY, options.latency.c_str(), nullptr);
    pw_thread_loop_lock(loop);
    pw_core* core = context == nullptr ? nullptr : pw_context_connect(context, nullptr, 0);
    recorder.stream = core == nullptr ? nullptr : pw_stream_new(core, "monitor", props);
    if (recorder.stream == nullptr) {
        pw_thread_loop_unlock(loop);
        std::fprintf(stderr, "pipewire_monitor_recorder: no PipeWire server\n");
        return 1;
    }
    spa_hook stream_listener{};
    pw_stream_add_listener(recorder.stream, &stream_listener, &STREAM_EVENTS, &recorder);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = options.rate;
    info.channels = options.channels;
    if (options.channels == 2) {
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
    } else {
        info.flags = SPA_AUDIO_FLAG_UNPOSITIONED;
    }
    std::uint8_t pod_bytes[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, pod_bytes, sizeof pod_bytes);
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const int connected = pw_stream_connect(
        recorder.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_RT_PROCESS),
        params, 1);
    pw_thread_loop_unlock(loop);
    if (connected < 0 || pw_thread_loop_start(loop) < 0) {
        std::fprintf(stderr, "pipewire_monitor_recorder: cannot connect: %s\n",
                     std::strerror(-connected));
        return 1;
    }

    bool announced = false;
    const timespec every{0, 50'000'000};
    while (!recorder.failed.load()) {
        const int got = sigtimedwait(&ending, nullptr, &every);
        write_out(recorder, samples, dates);
        if (!announced && recorder.started.load(std::memory_order_acquire)) {
            std::printf("recording\n");
            std::fflush(stdout);
            announced = true;
        }
        if (got == SIGINT || got == SIGTERM) {
            break;
        }
    }
    recorder.stopping.store(true);
    pw_thread_loop_lock(loop);
    pw_stream_disconnect(recorder.stream);
    pw_thread_loop_unlock(loop);
    pw_thread_loop_stop(loop);
    write_out(recorder, samples, dates);
    std::fclose(samples);
    std::fclose(dates);
    pw_stream_destroy(recorder.stream);
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_thread_loop_destroy(loop);

    std::fprintf(stderr,
                 "pipewire_monitor_recorder: %llu buffers, %llu frames, %u-%u frames a buffer, "
                 "delay %lld-%lld, %llu lost cycles%s\n",
                 static_cast<unsigned long long>(recorder.buffers),
                 static_cast<unsigned long long>(recorder.frames),
                 recorder.buffers ? recorder.smallest : 0, recorder.largest,
                 static_cast<long long>(recorder.buffers ? recorder.smallest_delay : 0),
                 static_cast<long long>(recorder.buffers ? recorder.largest_delay : 0),
                 static_cast<unsigned long long>(recorder.lost_cycles),
                 recorder.overflowed.load() ? ", ring overflowed" : "");
    pw_deinit();
    return recorder.failed.load() || recorder.overflowed.load() ? 1 : 0;
}
