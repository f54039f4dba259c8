// The device layer on a PulseAudio server (PipeWire serves the same protocol). Devices are
// the server's sinks; every stream has its own connection and main loop thread, which is
// the stream's output thread.
#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "audio/audio_host.hpp"
#include "audio/audio_host_pulse_posix.hpp"
#include "audio/hit_placement.hpp"
#include "audio/pulse_connection_posix.hpp"
#include "audio/pulse_library_posix.hpp"
#include "base/file_descriptor_posix.hpp"

namespace {

// The server's own name for whatever its default sink is at the moment. The default device
// goes by it, so a stream opened on it follows the output the user chooses.
constexpr const char* DEFAULT_SINK = "@DEFAULT_SINK@";
// How a fixed buffer is split, in eighths of it: what the server holds at the device, and
// the size of its requests for more.
constexpr std::uint32_t DEVICE_EIGHTHS = 1;
constexpr std::uint32_t REQUEST_EIGHTHS = 3;
// A waiting voice starts this far ahead of the frame the speaker plays, in microseconds:
// the rewrite's trip to the server and the reading of its clock fit well inside it.
constexpr std::uint64_t PLACE_AHEAD_OF_PLAYING_USEC = 8'000;
// ... and this far beyond what the server has taken from the queue, so that its next step
// cannot take the frames while they are being replaced, even from an output thread that a
// busy machine holds up for a few milliseconds.
constexpr std::uint64_t PLACE_AHEAD_OF_TAKEN_USEC = 4'000;
// From a key to the server's answer about its speaker, which placing the hit waits for.
constexpr std::uint64_t ANSWER_ALLOWANCE_USEC = 1'000;

// The server converts every stream to its sink's format, so a sink format the mixer cannot
// write is stood in for by the native one of the same width: nothing is lost, and the
// stream keeps the sink's rate, channels and short buffer.
std::optional<SampleEncoding> encoding_of(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_U8:
            return SampleEncoding::U8;
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE:
        case PA_SAMPLE_ALAW:
        case PA_SAMPLE_ULAW:
            return SampleEncoding::I16;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
            return SampleEncoding::I32;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE:
            return SampleEncoding::F32;
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE:
            return SampleEncoding::I24;
        default:
            return std::nullopt;
    }
}

std::optional<pa_sample_format_t> pulse_format_of(SampleEncoding encoding) {
    switch (encoding) {
        case SampleEncoding::U8:
            return PA_SAMPLE_U8;
        case SampleEncoding::I16:
            return PA_SAMPLE_S16NE;
        case SampleEncoding::I32:
            return PA_SAMPLE_S32NE;
        case SampleEncoding::F32:
            return PA_SAMPLE_FLOAT32NE;
        case SampleEncoding::I24:
            return PA_SAMPLE_S24_32NE;
        default:
            return std::nullopt;
    }
}

DeviceError error_from_code(const PulseLibrary& pulse, int code) {
    switch (code) {
        case PA_ERR_NOENTITY:
        case PA_ERR_KILLED:
        case PA_ERR_CONNECTIONREFUSED:
        case PA_ERR_CONNECTIONTERMINATED:
            return DeviceError::not_available();
        case PA_ERR_NOTSUPPORTED:
        case PA_ERR_INVALID:
        case PA_ERR_TOOLARGE:
            return {DeviceErrorKind::StreamConfigNotSupported, {}};
        default:
            return DeviceError::backend(pulse.pa_strerror(code));
    }
}

// A playback fault: the device has gone, or anything else the server reports.
DeviceError fault_from_code(const PulseLibrary& pulse, int code) {
    DeviceError error = error_from_code(pulse, code);
    if (error.kind != DeviceErrorKind::DeviceNotAvailable) {
        error = DeviceError::backend(pulse.pa_strerror(code));
    }
    return error;
}

DeviceError no_answer() {
    return DeviceError::backend("the sound server did not answer in time");
}

struct SinkFacts {
    pa_sample_spec spec{};
    pa_channel_map map{};
    std::optional<std::string> adapter_name;
};

// The positions of a stream's channels. With the sink's channel count they are the sink's
// own, so the first two channels land on its first two speakers whatever its layout; any
// other count starts with front-left and front-right (ALSA's order; mono for one channel),
// which the server maps onto the sink by position.
pa_channel_map stream_channel_map(const PulseLibrary& pulse, std::uint8_t channels,
                                  const pa_channel_map& sink_map) {
    if (channels == sink_map.channels) {
        return sink_map;
    }
    pa_channel_map map{};
    pulse.pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_ALSA);
    return map;
}

std::optional<std::string> adapter_name_of(const PulseLibrary& pulse, const pa_sink_info& info) {
    // The card's own name where the sink sits on a card; otherwise the sink's
    // description, which every sink has (a null sink's is "Null Output").
    for (const char* key : {"alsa.card_name", PA_PROP_DEVICE_PRODUCT_NAME}) {
        const char* value = pulse.pa_proplist_gets(info.proplist, key);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    if (info.description != nullptr && *info.description != '\0') {
        return info.description;
    }
    return std::nullopt;
}

// A fixed frame count bounds the whole delay from a write to the sink's device: the
// stream's queue and what the server holds at the device together. In the server's
// traditional mode it holds tlength - 2 minreq at the device: an eighth of the buffer, the
// earliest a hit can be placed (PipeWire runs its graph at that quantum). It asks for three
// eighths each time that much has played, so the queue swings between four and seven
// eighths of the buffer (the whole buffer at its top with the device's share), deep enough
// for a busy machine, while the output thread wakes only some sixty times a second. Hits do
// not wait behind the queue: they are written into it (PulseStream::place_waiting_voices).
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

// The frames a duration in microseconds spans at `rate`.
std::uint64_t frames_in(std::uint64_t usec, std::uint32_t rate) {
    return usec * rate / PA_USEC_PER_SEC;
}

class PulseStream final : public OutputStream {
  public:
    PulseStream(const PulseLibrary& pulse, std::unique_ptr<StreamFeed> feed)
        : pulse_(pulse), connection_(pulse), feed_(std::move(feed)) {}
    ~PulseStream() override { stop(); }

    Result<void, DeviceError> build(const AudioDevice& device, const OutputConfig& config,
                                    const pa_channel_map& sink_map) {
        const std::optional<pa_sample_format_t> format = pulse_format_of(config.encoding);
        const pa_sample_spec spec{format.value_or(PA_SAMPLE_INVALID), config.sample_rate,
                                  static_cast<std::uint8_t>(config.channels)};
        if (!format || config.channels > PA_CHANNELS_MAX || !pulse_.pa_sample_spec_valid(&spec)) {
            return fail(DeviceError{DeviceErrorKind::StreamConfigNotSupported, {}});
        }
        frame_bytes_ = pulse_.pa_frame_size(&spec);
        sample_rate_ = config.sample_rate;
        reach_ = rewritable_frames(config);
        rule_ = {.ahead_of_playing = frames_in(PLACE_AHEAD_OF_PLAYING_USEC, sample_rate_),
                 .ahead_of_taken = frames_in(PLACE_AHEAD_OF_TAKEN_USEC, sample_rate_)};
        if (!connection_.connect()) {
            return fail(DeviceError::not_available());
        }
        const LoopLock lock(connection_);
        connection_.on_lost([this] { report_fault(DeviceError::not_available()); });

        const pa_channel_map map = stream_channel_map(pulse_, spec.channels, sink_map);
        stream_ = pulse_.pa_stream_new(connection_.context(), "sound", &spec, &map);
        if (stream_ == nullptr) {
            return fail(error_from_code(pulse_, connection_.last_error()));
        }
        pulse_.pa_stream_set_state_callback(stream_, on_stream_state, this);
        watch_sinks();
        pulse_.pa_stream_set_write_callback(stream_, on_write, this);

        const pa_buffer_attr buffer = playback_buffer(config.buffer_frames, frame_bytes_);
        // The default device is left to the server, which moves the stream wherever the
        // user sends the default output; a sink named by the fall-back search keeps it.
        // Timing is asked for at each waiting voice and interpolated from there.
        const bool follows_default = device.id == DEFAULT_SINK;
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING |
                                           (follows_default ? 0 : PA_STREAM_DONT_MOVE));
        if (pulse_.pa_stream_connect_playback(stream_,
                                              follows_default ? nullptr : device.id.c_str(),
                                              &buffer, flags, nullptr, nullptr) < 0) {
            return fail(error_from_code(pulse_, connection_.last_error()));
        }
        const bool settled = connection_.wait_until([this] {
            const pa_stream_state_t state = pulse_.pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!settled) {
            return fail(no_answer());
        }
        if (pulse_.pa_stream_get_state(stream_) != PA_STREAM_READY) {
            return fail(error_from_code(pulse_, connection_.last_error()));
        }
        // Hits are placed in the queue the program chose. In one the user shortened
        // (PULSE_LATENCY_MSEC) a hit waits its turn: there is little ahead of it, and a
        // device given so little runs dry, where nothing queued can be replaced.
        const pa_buffer_attr* granted = pulse_.pa_stream_get_buffer_attr(stream_);
        const bool program_buffer = granted != nullptr && granted->tlength == buffer.tlength;
        // libpulse checks a seek's frame alignment in unsigned arithmetic, so a seek back
        // passes only where a frame's size is a power of two (not, say, six float channels):
        // elsewhere every hit starts at the next request.
        if (program_buffer && std::has_single_bit(frame_bytes_) && feed_->keep_history(reach_)) {
            placing_ = true;
            watch_for_waiting_voices();
        }
        live_ = true;
        return {};
    }

    Result<void, DeviceError> start() override {
        if (connection_.loop() == nullptr) {
            return fail(DeviceError::not_available());
        }
        const LoopLock lock(connection_);
        if (faulted_) {
            return fail(DeviceError::not_available());
        }
        int success = 0;
        pa_operation* uncork = pulse_.pa_stream_cork(stream_, 0, on_success, &success);
        if (!connection_.finish(uncork) || success == 0) {
            if (!connection_.ready()) {
                return fail(DeviceError::not_available());
            }
            return fail(uncork == nullptr || connection_.last_error() != PA_OK
                            ? error_from_code(pulse_, connection_.last_error())
                            : no_answer());
        }
        return {};
    }

    void stop() override {
        if (connection_.loop() != nullptr) {
            {
                const LoopLock lock(connection_);
                live_ = false;
                connection_.on_lost(nullptr);
                pulse_.pa_context_set_subscribe_callback(connection_.context(), nullptr, nullptr);
                cancel_timing_question();
                if (stream_ != nullptr) {
                    pulse_.pa_stream_set_write_callback(stream_, nullptr, nullptr);
                    pulse_.pa_stream_set_state_callback(stream_, nullptr, nullptr);
                    pulse_.pa_stream_disconnect(stream_);
                    pulse_.pa_stream_unref(stream_);
                    stream_ = nullptr;
                }
                if (wake_event_ != nullptr) {
                    pulse_.pa_threaded_mainloop_get_api(connection_.loop())->io_free(wake_event_);
                    wake_event_ = nullptr;
                }
            }
            connection_.close();  // the output thread ends here
        }
        feed_.reset();
    }

    // One byte down the pipe wakes the output thread; a full pipe has a wake pending.
    void voice_waiting() override {
        if (wake_write_.get() >= 0) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t written = ::write(wake_write_.get(), &byte, 1);
        }
    }

  private:
    static void on_success(pa_stream* /*stream*/, int success, void* userdata) {
        *static_cast<int*>(userdata) = success;
    }

    static void on_stream_state(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        self->connection_.signal();
        if (!PA_STREAM_IS_GOOD(self->pulse_.pa_stream_get_state(stream))) {
            self->report_fault(fault_from_code(self->pulse_, self->connection_.last_error()));
        }
    }

    // The server asks for `requested` bytes: exactly that much is rendered and written. While
    // the server is asked where its speaker is, the voices waiting are about to be placed:
    // rendering now would put them behind the whole queue, so the request waits for the
    // answer (the queue holds far more than the question takes).
    static void on_write(pa_stream* stream, std::size_t requested, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        if (self->timing_asked_ == nullptr) {
            self->write_requested(stream, requested);
        }
    }

    void write_requested(pa_stream* stream, std::size_t requested) {
        if (requested == static_cast<std::size_t>(-1)) {
            return;  // the stream has failed; its state callback reports it
        }
        while (requested >= frame_bytes_ && feed_) {
            void* data = nullptr;
            std::size_t length = requested;
            if (pulse_.pa_stream_begin_write(stream, &data, &length) < 0 || data == nullptr) {
                report_fault(fault_from_code(pulse_, connection_.last_error()));
                return;
            }
            length -= length % frame_bytes_;
            if (length == 0) {
                pulse_.pa_stream_cancel_write(stream);
                return;
            }
            feed_->render(std::span<std::byte>(static_cast<std::byte*>(data), length),
                          appended_timing());
            if (pulse_.pa_stream_write(stream, data, length, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                report_fault(fault_from_code(pulse_, connection_.last_error()));
                return;
            }
            written_frames_ += length / frame_bytes_;
            requested -= length;
        }
    }

    // The main thread's wakes arrive through a pipe the loop watches, so that placing a
    // voice never waits for the loop's lock.
    void watch_for_waiting_voices() {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
            return;  // no wakes: every voice starts at the next request
        }
        wake_read_ = FileDescriptor(ends[0]);
        wake_write_ = FileDescriptor(ends[1]);
        pa_mainloop_api* api = pulse_.pa_threaded_mainloop_get_api(connection_.loop());
        wake_event_ = api->io_new(api, wake_read_.get(), PA_IO_EVENT_INPUT, on_wake, this);
    }

    static void on_wake(pa_mainloop_api* /*api*/, pa_io_event* /*event*/, int fd,
                        pa_io_event_flags_t /*flags*/, void* userdata) {
        std::array<char, 64> bytes{};
        while (::read(fd, bytes.data(), bytes.size()) > 0) {
        }
        auto* self = static_cast<PulseStream*>(userdata);
        // Where the speaker is now, fresh from the server: interpolating from an older
        // reading drifts by milliseconds on some servers. One question serves every voice
        // that arrives before its answer.
        if (self->timing_asked_ != nullptr || !self->placing_ || !self->feed_ ||
            self->stream_ == nullptr) {
            return;
        }
        self->timing_asked_ =
            self->pulse_.pa_stream_update_timing_info(self->stream_, on_timing, self);
    }

    static void on_timing(pa_stream* /*stream*/, int success, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        if (self->timing_asked_ != nullptr) {
            self->pulse_.pa_operation_unref(std::exchange(self->timing_asked_, nullptr));
        }
        if (self->stream_ == nullptr) {
            return;
        }
        if (success != 0) {
            self->place_waiting_voices();
        }
        // Then whatever the server asked for meanwhile.
        self->write_requested(self->stream_, self->pulse_.pa_stream_writable_size(self->stream_));
    }

    // A question still unanswered when the stream stops must not be answered into it.
    void cancel_timing_question() {
        if (timing_asked_ != nullptr) {
            pulse_.pa_operation_cancel(timing_asked_);
            pulse_.pa_operation_unref(std::exchange(timing_asked_, nullptr));
        }
    }

    // Rewrites the end of the queue from the first frame that can still change, so that the
    // waiting voices start at their due frames in it. The write seeks back by its own
    // length, so the queue ends where it did and the server's count of what it asked for
    // stays right. Where the queue is too short, or the timing unknown, the voices wait for
    // the next request.
    void place_waiting_voices() {
        if (!placing_ || !feed_) {
            return;
        }
        const pa_timing_info* timing = pulse_.pa_stream_get_timing_info(stream_);
        pa_usec_t played_usec = 0;
        // A stream that is not playing (still filling before it starts, or run dry) hands
        // its whole queue to the device the moment it starts: nothing in it can be replaced.
        if (timing == nullptr || timing->playing == 0 || timing->read_index_corrupt != 0 ||
            timing->read_index < 0 || pulse_.pa_stream_get_time(stream_, &played_usec) < 0) {
            return;
        }
        const Instant now = std::chrono::steady_clock::now();
        key_to_sound_ = constant_delay(*timing);
        const QueuePosition queue{
            .written = written_frames_,
            .taken = static_cast<std::uint64_t>(timing->read_index) / frame_bytes_,
            .playing = frames_in(played_usec, sample_rate_)};
        const std::uint64_t frames = frames_to_rewrite(queue, rule_, reach_);
        if (frames == 0) {
            return;
        }
        void* data = nullptr;
        std::size_t length = frames * frame_bytes_;
        if (pulse_.pa_stream_begin_write(stream_, &data, &length) < 0 || data == nullptr) {
            return;
        }
        // A shorter buffer than asked for starts further on.
        length = std::min<std::size_t>(length, frames * frame_bytes_);
        length -= length % frame_bytes_;
        const std::uint64_t first = written_frames_ - length / frame_bytes_;
        const RenderTiming placed{.first_frame_heard = now + frames_duration(first - queue.playing),
                                  .key_to_sound = key_to_sound_};
        if (length == 0 ||
            !feed_->place(std::span<std::byte>(static_cast<std::byte*>(data), length), placed)) {
            pulse_.pa_stream_cancel_write(stream_);
            return;
        }
        if (pulse_.pa_stream_write(stream_, data, length, nullptr,
                                   -static_cast<std::int64_t>(length), PA_SEEK_RELATIVE) < 0) {
            report_fault(fault_from_code(pulse_, connection_.last_error()));
        }
    }

    // When what is written next is heard: the speaker's position interpolated from the last
    // answer, which is close enough for the voices due that far ahead. None before an answer
    // or on a stream that does not place.
    std::optional<RenderTiming> appended_timing() const {
        pa_usec_t played_usec = 0;
        if (!placing_ || key_to_sound_.count() == 0 ||
            pulse_.pa_stream_get_time(stream_, &played_usec) < 0) {
            return std::nullopt;
        }
        const std::uint64_t playing = frames_in(played_usec, sample_rate_);
        const std::uint64_t ahead = written_frames_ > playing ? written_frames_ - playing : 0;
        return RenderTiming{
            .first_frame_heard = std::chrono::steady_clock::now() + frames_duration(ahead),
            .key_to_sound = key_to_sound_};
    }

    // The smallest delay from a key to its sound that every hit can be held to on this sink:
    // a hit lands at least the guard beyond what the sink has taken, which is at most the
    // sink's configured latency ahead of what it plays, and the question about the speaker
    // has to be answered first.
    std::chrono::nanoseconds constant_delay(const pa_timing_info& timing) const {
        const std::uint64_t ahead = std::max(
            PLACE_AHEAD_OF_PLAYING_USEC, timing.configured_sink_usec + PLACE_AHEAD_OF_TAKEN_USEC);
        return std::chrono::microseconds(ahead + ANSWER_ALLOWANCE_USEC);
    }

    std::chrono::nanoseconds frames_duration(std::uint64_t frames) const {
        return std::chrono::nanoseconds(frames * 1'000'000'000 / sample_rate_);
    }

    // A stream that follows the default output is moved off a sink that goes away, but
    // once the last sink has gone PipeWire leaves it connected to nothing, silent, and
    // PulseAudio ends it: either way the device has gone. Each removal counts the sinks.
    void watch_sinks() {
        pulse_.pa_context_set_subscribe_callback(connection_.context(), on_server_event, this);
        if (pa_operation* subscribed = pulse_.pa_context_subscribe(
                connection_.context(), PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr)) {
            pulse_.pa_operation_unref(subscribed);
        }
    }

    static void on_server_event(pa_context* context, pa_subscription_event_type_t event,
                                std::uint32_t /*index*/, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        if ((event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_REMOVE) {
            return;
        }
        if (pa_operation* listing =
                self->pulse_.pa_context_get_sink_info_list(context, on_sink_listed, self)) {
            self->pulse_.pa_operation_unref(listing);
        }
    }

    // Listings never interleave, so one count serves them all.
    static void on_sink_listed(pa_context* /*context*/, const pa_sink_info* /*info*/, int end,
                               void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        if (end == 0) {
            ++self->sinks_listed_;
            return;
        }
        if (end > 0 && self->sinks_listed_ == 0) {
            self->report_fault(DeviceError::not_available());
        }
        self->sinks_listed_ = 0;
    }

    // On the output thread: the first fault is reported, then nothing renders again and
    // the render callback (with the mixer it owns) is let go.
    void report_fault(const DeviceError& fault) {
        if (!live_ || faulted_) {
            return;
        }
        faulted_ = true;
        if (stream_ != nullptr) {
            pulse_.pa_stream_set_write_callback(stream_, nullptr, nullptr);
        }
        if (feed_) {
            feed_->fail(fault);
        }
        feed_.reset();
    }

    const PulseLibrary& pulse_;
    PulseConnection connection_;
    pa_stream* stream_ = nullptr;
    std::size_t frame_bytes_ = 1;
    std::uint32_t sample_rate_ = 1;
    std::unique_ptr<StreamFeed> feed_;
    bool placing_ = false;  // the feed keeps a history, and voices are placed in the queue
    // Placing: how far back the mixer reaches, where voices start, what has been written.
    std::uint64_t reach_ = 0;
    PlacementRule rule_;
    std::uint64_t written_frames_ = 0;
    pa_operation* timing_asked_ = nullptr;      // the question about the speaker, while unanswered
    std::chrono::nanoseconds key_to_sound_{0};  // the constant delay, as of the last answer
    FileDescriptor wake_read_;
    FileDescriptor wake_write_;
    pa_io_event* wake_event_ = nullptr;
    bool live_ = false;     // built: failures from now on are playback faults
    bool faulted_ = false;  // a fault was reported; the stream renders no more
    std::size_t sinks_listed_ = 0;
};

class PulseAudioHost final : public AudioHost {
  public:
    // Without the library there is no server to ask: no devices, no streams.
    explicit PulseAudioHost(const PulseLibrary* library) : library_(library) {}

    // Connects once; true when a server answered, or accepted the connection and then fell
    // silent (it is still the system's sound server).
    bool server_present() { return connected() || server_silent_; }

    std::optional<AudioDevice> default_output_device() override {
        if (!connected()) {
            return std::nullopt;
        }
        const LoopLock lock(*queries_);
        bool has_default = false;
        pa_operation* operation = library_->pa_context_get_server_info(
            queries_->context(),
            [](pa_context* /*context*/, const pa_server_info* info, void* userdata) {
                *static_cast<bool*>(userdata) = info != nullptr &&
                                                info->default_sink_name != nullptr &&
                                                *info->default_sink_name != '\0';
            },
            &has_default);
        if (!queries_->finish(operation) || !has_default) {
            return std::nullopt;
        }
        return AudioDevice{DEFAULT_SINK};
    }

    Result<std::vector<AudioDevice>, DeviceError> output_devices() override {
        if (!connected()) {
            return std::vector<AudioDevice>{};  // no server, no devices
        }
        const LoopLock lock(*queries_);
        std::vector<AudioDevice> devices;
        pa_operation* operation = library_->pa_context_get_sink_info_list(
            queries_->context(),
            [](pa_context* /*context*/, const pa_sink_info* info, int end, void* userdata) {
                if (end == 0 && info != nullptr) {
                    static_cast<std::vector<AudioDevice>*>(userdata)->push_back({info->name});
                }
            },
            &devices);
        if (!queries_->finish(operation)) {
            // A listing has no one device that could have gone away: a lost server is
            // told as the server's failure.
            return fail(queries_->ready() ? query_failure()
                                          : DeviceError::backend(library_->pa_strerror(
                                                PA_ERR_CONNECTIONTERMINATED)));
        }
        return devices;
    }

    Result<DeviceDescription, DeviceError> describe(const AudioDevice& device) override {
        const SinkFacts facts = TRY(sink_facts(device));
        return DeviceDescription{facts.adapter_name};
    }

    Result<DeviceFormat, DeviceError> default_format(const AudioDevice& device) override {
        const SinkFacts facts = TRY(sink_facts(device));
        return DeviceFormat{facts.spec.channels, facts.spec.rate, encoding_of(facts.spec.format)};
    }

    // The server converts any stream to its sink, so every encoding it knows is offered,
    // at the sink's own rate, in the sink's channel count, stereo and mono.
    Result<std::vector<FormatRange>, DeviceError> supported_formats(
        const AudioDevice& device) override {
        const SinkFacts facts = TRY(sink_facts(device));
        std::vector<FormatRange> ranges;
        for (const std::uint16_t channels : converted_channel_counts(facts.spec.channels)) {
            for (const SampleEncoding encoding :
                 {SampleEncoding::F32, SampleEncoding::I32, SampleEncoding::I24,
                  SampleEncoding::I16, SampleEncoding::U8}) {
                ranges.push_back({channels, facts.spec.rate, facts.spec.rate, encoding});
            }
        }
        return ranges;
    }

    Result<std::unique_ptr<OutputStream>, DeviceError> build_stream(
        const AudioDevice& device, const OutputConfig& config,
        std::unique_ptr<StreamFeed> feed) override {
        const SinkFacts facts = TRY(sink_facts(device));
        auto stream = std::make_unique<PulseStream>(*library_, std::move(feed));
        // A stream that fails to build is stopped by its destructor.
        TRY(stream->build(device, config, facts.map));
        return std::unique_ptr<OutputStream>(std::move(stream));
    }

  private:
    // Connects once; a server that is missing or silent counts as no devices at all, so
    // a frozen server costs one time-out, not one per question.
    bool connected() {
        if (queries_ != nullptr && queries_->went_silent()) {
            queries_.reset();
        }
        if (!tried_ && library_ != nullptr) {
            tried_ = true;
            auto connection = std::make_unique<PulseConnection>(*library_);
            if (connection->connect()) {
                queries_ = std::move(connection);
            } else {
                server_silent_ = connection->went_silent();
            }
        }
        return queries_ != nullptr;
    }

    DeviceError query_failure() const {
        if (!queries_->ready()) {
            return DeviceError::not_available();
        }
        const int code = queries_->last_error();
        return code == PA_OK ? no_answer() : DeviceError::backend(library_->pa_strerror(code));
    }

    Result<SinkFacts, DeviceError> sink_facts(const AudioDevice& device) {
        if (!connected()) {
            return fail(DeviceError::not_available());
        }
        const LoopLock lock(*queries_);
        struct SinkQuery {
            const PulseLibrary* pulse;
            std::optional<SinkFacts> facts;
        } query{library_, std::nullopt};
        pa_operation* operation = library_->pa_context_get_sink_info_by_name(
            queries_->context(), device.id.c_str(),
            [](pa_context* /*context*/, const pa_sink_info* info, int end, void* userdata) {
                auto* query = static_cast<SinkQuery*>(userdata);
                if (end == 0 && info != nullptr) {
                    query->facts = SinkFacts{info->sample_spec, info->channel_map,
                                             adapter_name_of(*query->pulse, *info)};
                }
            },
            &query);
        const bool finished = queries_->finish(operation);
        if (query.facts) {
            return *query.facts;
        }
        if (finished || queries_->last_error() == PA_ERR_NOENTITY) {
            return fail(DeviceError::not_available());
        }
        return fail(query_failure());
    }

    const PulseLibrary* library_;
    bool tried_ = false;
    bool server_silent_ = false;  // the first connection timed out
    std::unique_ptr<PulseConnection> queries_;
};

}  // namespace

std::unique_ptr<AudioHost> make_pulse_audio_host(const PulseLibrary* library) {
    return std::make_unique<PulseAudioHost>(library);
}

std::unique_ptr<AudioHost> find_pulse_audio_host(const PulseLibrary* library) {
    auto host = std::make_unique<PulseAudioHost>(library);
    if (!host->server_present()) {
        return nullptr;
    }
    return host;
}
