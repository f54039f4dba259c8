// An output stream on a PulseAudio server (or PipeWire serving its protocol): its own
// connection, whose main loop thread is the stream's output thread. It writes what the
// server asks for, rewrites the end of its queue to start a hit at its due frame, and is
// corked after a silent pause until the next voice.
#include "audio/pulse/stream.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <utility>

#include "audio/hit_placement.hpp"
#include "audio/pulse/connection.hpp"
#include "audio/pulse/translation.hpp"
#include "audio/stream_rest.hpp"
#include "audio/wake_signal_posix.hpp"
#include "mixer/render_timing.hpp"

namespace {

// How a fixed buffer is split, in eighths of it: what the server holds at the device, and
// the size of its requests for more.
constexpr std::uint32_t DEVICE_EIGHTHS = 1;
constexpr std::uint32_t REQUEST_EIGHTHS = 3;
// A rewrite starts this far beyond the last frame the sink can take before it arrives, in
// microseconds: the rewrite's trip to the server, and an output thread held up a little
// between the answer and the write.
constexpr std::uint64_t REWRITE_GUARD_USEC = 1'000;
// From a key to the server's answer about its speaker, which placing its hit waits for.
constexpr std::uint64_t ANSWER_ALLOWANCE_USEC = 1'000;

// A fixed frame count bounds the whole delay from a write to the sink's device: the
// stream's queue and what the server holds at the device together. In the server's
// traditional mode it holds tlength - 2 minreq at the device: an eighth of the buffer, the
// share that with the rewrite's guard and the question's answer makes a hit's constant
// delay (PipeWire runs its graph at that quantum). It asks for three eighths each time that
// much has played, so the queue swings between four and seven eighths of the buffer (the
// whole buffer at its top with the device's share), deep enough for a busy machine, while
// the output thread wakes only some sixty times a second. Hits do not wait behind the
// queue: they are written into it at their due frames (PulseStream::place_waiting_voices).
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

// How far back from the last frame written a voice may be placed, the history the feed
// keeps: twice the fixed buffer, which holds whatever the stream queues ahead of its sink; a
// tenth of a second where the server chose the buffer.
std::uint32_t rewritable_frames(const OutputConfig& config) {
    if (config.buffer_frames) {
        return 2 * *config.buffer_frames;
    }
    return std::max<std::uint32_t>(config.sample_rate / 10, 1);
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
        rest_.emplace(config);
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
        const bool follows_default = device.id == DEFAULT_SINK;
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_START_CORKED | (follows_default ? 0 : PA_STREAM_DONT_MOVE));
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
        if (!follows_default) {
            kept_sink_ = pulse_.pa_stream_get_device_index(stream_);
        }
        // Hits are placed in the queue the program chose. In one the user shortened
        // (PULSE_LATENCY_MSEC) a hit waits its turn: there is little ahead of it, and a
        // device given so little runs dry, where nothing queued can be replaced.
        const pa_buffer_attr* granted = pulse_.pa_stream_get_buffer_attr(stream_);
        const bool program_buffer = granted != nullptr && granted->tlength == buffer.tlength;
        // libpulse checks a seek's frame alignment in unsigned arithmetic, so a seek back
        // passes only where a frame's size is a power of two (not, say, six float channels):
        // elsewhere every hit starts at the next request.
        placing_ =
            program_buffer && std::has_single_bit(frame_bytes_) && feed_->keep_history(reach_);
        watch_for_waiting_voices();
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
                cancel(rested_timing_asked_);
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

    void voice_waiting() override { wake_signal_.give(); }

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

    // The server asks for `requested` bytes: exactly that much is rendered and written.
    static void on_write(pa_stream* stream, std::size_t requested, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        while (requested >= self->frame_bytes_ && self->feed_) {
            void* data = nullptr;
            std::size_t length = requested;
            if (self->pulse_.pa_stream_begin_write(stream, &data, &length) < 0 || data == nullptr) {
                self->report_fault(fault_from_code(self->pulse_, self->connection_.last_error()));
                return;
            }
            length -= length % self->frame_bytes_;
            if (length == 0) {
                self->pulse_.pa_stream_cancel_write(stream);
                return;
            }
            const std::span<std::byte> buffer(static_cast<std::byte*>(data), length);
            // While the server is asked where its speaker is, the voices waiting are about to
            // be placed: starting them here would put them behind the whole queue.
            if (self->timing_asked_ != nullptr) {
                self->feed_->render_holding(buffer);
            } else {
                self->feed_->render(buffer, self->appended_timing());
            }
            if (self->pulse_.pa_stream_write(stream, data, length, nullptr, 0, PA_SEEK_RELATIVE) <
                0) {
                self->report_fault(fault_from_code(self->pulse_, self->connection_.last_error()));
                return;
            }
            self->written_frames_ += length / self->frame_bytes_;
            requested -= length;
        }
        self->rest_if_silent();
    }

    // Once the feed has been silent for the pause, the stream is corked: the server asks for
    // nothing more, and lets its sink suspend once no other stream plays. Its queue stays,
    // silence all of it, until the next voice. Wakes that came before the cork came with
    // voices the feed counts, so a second look at the feed catches those.
    void rest_if_silent() {
        if (!feed_ || !rest_->due(*feed_)) {
            return;
        }
        rested_taken_.reset();
        set_corked(true, on_rested);
        if (!rest_->keep_resting(*feed_)) {
            set_corked(false, nullptr);
        }
    }

    void set_corked(bool corked, pa_stream_success_cb_t done) {
        if (pa_operation* operation =
                pulse_.pa_stream_cork(stream_, corked ? 1 : 0, done, done ? this : nullptr)) {
            pulse_.pa_operation_unref(operation);
        }
    }

    // Corked, the stream is no longer read: where its reading stopped is where the flush
    // before the next hit leaves the queue's end.
    static void on_rested(pa_stream* stream, int success, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        if (success == 0 || !self->rest_->resting() || self->rested_timing_asked_ != nullptr) {
            return;
        }
        self->rested_timing_asked_ =
            self->pulse_.pa_stream_update_timing_info(stream, on_rested_timing, self);
    }

    static void on_rested_timing(pa_stream* stream, int success, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        if (self->rested_timing_asked_ != nullptr) {
            self->pulse_.pa_operation_unref(std::exchange(self->rested_timing_asked_, nullptr));
        }
        const pa_timing_info* timing = self->pulse_.pa_stream_get_timing_info(stream);
        if (success != 0 && self->rest_->resting() && timing != nullptr &&
            timing->read_index_corrupt == 0 && timing->read_index >= 0) {
            self->rested_taken_ =
                static_cast<std::uint64_t>(timing->read_index) / self->frame_bytes_;
        }
    }

    // A voice wakes the resting stream. The silence still queued is flushed, where the
    // stream knows where its reading stopped, so that the hit is the first thing the sink
    // takes once it is uncorked: the server then asks for a whole queue, written from the
    // hit on. Without that knowledge (a wake right after the rest) the hit waits behind the
    // queue.
    void wake() {
        if (!feed_ || faulted_) {
            return;
        }
        cancel(rested_timing_asked_);
        if (rested_taken_) {
            if (pa_operation* flushed = pulse_.pa_stream_flush(stream_, nullptr, nullptr)) {
                pulse_.pa_operation_unref(flushed);
                written_frames_ = *rested_taken_;
            }
        }
        rested_taken_.reset();
        set_corked(false, nullptr);
    }

    // An operation still unanswered when it no longer matters must not be answered.
    void cancel(pa_operation*& operation) {
        if (operation != nullptr) {
            pulse_.pa_operation_cancel(operation);
            pulse_.pa_operation_unref(std::exchange(operation, nullptr));
        }
    }

    // The main thread's wakes arrive through a signal the loop watches, so that a voice
    // never waits for the loop's lock: they uncork a resting stream and have voices placed.
    void watch_for_waiting_voices() {
        if (!wake_signal_.ready()) {
            return;  // no wakes: every voice starts at the next request, and none uncorks
        }
        pa_mainloop_api* api = pulse_.pa_threaded_mainloop_get_api(connection_.loop());
        wake_event_ = api->io_new(api, wake_signal_.descriptor(), PA_IO_EVENT_INPUT, on_wake, this);
    }

    static void on_wake(pa_mainloop_api* /*api*/, pa_io_event* /*event*/, int /*fd*/,
                        pa_io_event_flags_t /*flags*/, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        self->wake_signal_.drain();
        if (self->rest_->wake()) {
            self->wake();
        }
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
        if (success != 0 && self->stream_ != nullptr) {
            self->place_waiting_voices();
        }
    }

    // A question still unanswered when the stream stops must not be answered into it.
    void cancel_timing_question() { cancel(timing_asked_); }

    // Rewrites the end of the queue from the first frame that can still change, so that the
    // waiting voices start at their due frames in it. The write seeks back by its own
    // length, so the queue ends where it did and the server's count of what it asked for
    // stays right. Where the queue is too short, or the timing unknown, the voices wait for
    // the next request.
    void place_waiting_voices() {
        const pa_timing_info* timing = pulse_.pa_stream_get_timing_info(stream_);
        if (!placing_ || !feed_ || timing == nullptr) {
            return;
        }
        // The sink's share decides the delay, whether the hit can be placed or not.
        key_to_sound_ = constant_delay(*timing);
        // A stream that is not playing (still filling before it starts, or run dry) hands
        // its whole queue to the device the moment it starts: nothing in it can be replaced.
        const Instant now = std::chrono::steady_clock::now();
        const std::optional<std::uint64_t> playing = frame_heard_now(*timing);
        if (timing->playing == 0 || !playing) {
            return;
        }
        const QueuePosition queue{
            .written = written_frames_,
            .taken = static_cast<std::uint64_t>(timing->read_index) / frame_bytes_,
            .sink_holds = frames_in(timing->sink_usec, sample_rate_),
            .sink_share = frames_in(timing->configured_sink_usec, sample_rate_),
            .playing = *playing};
        const std::optional<std::uint64_t> changeable =
            first_changeable_frame(queue, frames_in(REWRITE_GUARD_USEC, sample_rate_));
        if (!changeable) {
            return;
        }
        const std::uint64_t frames = std::min(written_frames_ - *changeable, reach_);
        void* data = nullptr;
        std::size_t length = frames * frame_bytes_;
        if (pulse_.pa_stream_begin_write(stream_, &data, &length) < 0 || data == nullptr) {
            return;
        }
        // A shorter buffer than asked for starts further on.
        length = std::min<std::size_t>(length, frames * frame_bytes_);
        length -= length % frame_bytes_;
        const std::uint64_t first = written_frames_ - length / frame_bytes_;
        const RenderTiming placed{.first_frame_heard = now + frames_after(*playing, first),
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

    // When what is written next is heard, from the last answer; before the stream plays, no
    // earlier than once all that is queued has played. None before the first answer (no
    // voice has waited yet) or on a stream that does not place.
    std::optional<RenderTiming> appended_timing() const {
        const pa_timing_info* timing = pulse_.pa_stream_get_timing_info(stream_);
        if (!placing_ || key_to_sound_.count() == 0 || timing == nullptr) {
            return std::nullopt;
        }
        const Instant now = std::chrono::steady_clock::now();
        const std::optional<std::uint64_t> heard = frame_heard_now(*timing);
        if (!heard) {
            return std::nullopt;
        }
        return RenderTiming{.first_frame_heard = now + frames_after(*heard, written_frames_),
                            .key_to_sound = key_to_sound_};
    }

    // The frame the speaker plays now, by the server's own figures: what it had taken, less
    // what its sink held, when it answered, and the time since. Not libpulse's smoothed clock,
    // which trails a change of the sink's latency by milliseconds for a second or so. Empty
    // when the answer has no valid position. A stream that is not playing stays where it was.
    std::optional<std::uint64_t> frame_heard_now(const pa_timing_info& timing) const {
        if (timing.read_index_corrupt != 0 || timing.read_index < 0) {
            return std::nullopt;
        }
        const std::uint64_t taken = static_cast<std::uint64_t>(timing.read_index) / frame_bytes_;
        const std::uint64_t held = std::min(frames_in(timing.sink_usec, sample_rate_), taken);
        if (timing.playing == 0) {
            return taken - held;
        }
        const auto answered = std::chrono::system_clock::time_point(
            std::chrono::seconds(timing.timestamp.tv_sec) +
            std::chrono::microseconds(timing.timestamp.tv_usec));
        const auto since = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now() - answered);
        return taken - held +
               frames_in(static_cast<std::uint64_t>(std::max<std::int64_t>(since.count(), 0)),
                         sample_rate_);
    }

    // The smallest delay from a key to its sound that every hit can be held to on this sink:
    // the question about the speaker is answered, and the hit lands beyond what the sink may
    // take meanwhile, which is at most its share ahead of what it plays.
    static std::chrono::nanoseconds constant_delay(const pa_timing_info& timing) {
        return std::chrono::microseconds(timing.configured_sink_usec + REWRITE_GUARD_USEC +
                                         ANSWER_ALLOWANCE_USEC);
    }

    // How long after frame `from` frame `to` is heard; nothing when it comes first.
    std::chrono::nanoseconds frames_after(std::uint64_t from, std::uint64_t to) const {
        return duration_of_frames(to > from ? to - from : 0, sample_rate_);
    }

    // A stream that follows the default output is moved off a sink that goes away, but
    // once the last sink has gone PipeWire leaves it connected to nothing, silent, and
    // PulseAudio ends it: either way the device has gone. Each removal counts the sinks.
    // A stream kept on its sink loses it with the sink: PulseAudio and WirePlumber 0.4 end
    // such a stream, WirePlumber 0.5 leaves it connected to nothing.
    void watch_sinks() {
        pulse_.pa_context_set_subscribe_callback(connection_.context(), on_server_event, this);
        if (pa_operation* subscribed = pulse_.pa_context_subscribe(
                connection_.context(), PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr)) {
            pulse_.pa_operation_unref(subscribed);
        }
    }

    static void on_server_event(pa_context* context, pa_subscription_event_type_t event,
                                std::uint32_t index, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        if ((event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_REMOVE) {
            return;
        }
        if (self->kept_sink_ && index == *self->kept_sink_) {
            self->report_fault(DeviceError::not_available());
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
    std::uint64_t written_frames_ = 0;
    pa_operation* timing_asked_ = nullptr;      // the question about the speaker, while unanswered
    std::chrono::nanoseconds key_to_sound_{0};  // the constant delay, as of the last answer
    std::optional<StreamRest> rest_;
    pa_operation* rested_timing_asked_ = nullptr;  // where reading stopped, once corked
    std::optional<std::uint64_t> rested_taken_;    // ... and the answer, in frames
    WakeSignal wake_signal_;
    pa_io_event* wake_event_ = nullptr;
    bool live_ = false;     // built: failures from now on are playback faults
    bool faulted_ = false;  // a fault was reported; the stream renders no more
    std::size_t sinks_listed_ = 0;
    std::optional<std::uint32_t> kept_sink_;  // the sink's index, for a stream kept on it
};

}  // namespace

Result<std::unique_ptr<OutputStream>, DeviceError> build_pulse_stream(
    const PulseLibrary& pulse, const AudioDevice& device, const OutputConfig& config,
    const pa_channel_map& sink_map, std::unique_ptr<StreamFeed> feed) {
    auto stream = std::make_unique<PulseStream>(pulse, std::move(feed));
    // A stream that fails to build is stopped by its destructor.
    TRY(stream->build(device, config, sink_map));
    return std::unique_ptr<OutputStream>(std::move(stream));
}
