// An output stream on a PulseAudio server (or PipeWire serving its protocol): its own
// connection, whose main loop thread is the stream's output thread. It writes what the
// server asks for and rewrites the end of its queue to start a hit at its due frame, from
// the server's answer about its speaker (timing.hpp); it rests after a silent pause
// (rest.hpp) and watches for its sinks to go (sink_watch.hpp).
#include "audio/pulse/stream.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <utility>

#include "audio/hit_placement.hpp"
#include "audio/pulse/connection.hpp"
#include "audio/pulse/reckoning.hpp"
#include "audio/pulse/rest.hpp"
#include "audio/pulse/sink_watch.hpp"
#include "audio/pulse/timing.hpp"
#include "audio/pulse/translation.hpp"
#include "audio/speaker_clock.hpp"
#include "audio/wake_signal_posix.hpp"
#include "mixer/render_timing.hpp"

namespace {

class PulseStream final : public OutputStream {
  public:
    PulseStream(const PulseLibrary& pulse, std::unique_ptr<StreamFeed> feed)
        : pulse_(pulse),
          connection_(pulse),
          feed_(std::move(feed)),
          timing_(pulse, answer_clock_, on_timing, this),
          sinks_(pulse, on_sinks_gone, this) {}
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
        rest_.emplace(pulse_, config, frame_bytes_, answer_clock_);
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
        sinks_.start(connection_.context());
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
            return fail(no_answer_from_server());
        }
        if (pulse_.pa_stream_get_state(stream_) != PA_STREAM_READY) {
            return fail(error_from_code(pulse_, connection_.last_error()));
        }
        if (!follows_default) {
            sinks_.keep_to(pulse_.pa_stream_get_device_index(stream_));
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
                            : no_answer_from_server());
        }
        return {};
    }

    void stop() override {
        if (connection_.loop() != nullptr) {
            {
                const LoopLock lock(connection_);
                live_ = false;
                connection_.on_lost(nullptr);
                sinks_.stop(connection_.context());
                timing_.cancel();
                if (rest_) {
                    rest_->stop();
                }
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
            if (self->timing_.asked()) {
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
        if (self->feed_) {
            self->rest_->rest_if_silent(stream, *self->feed_);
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
        if (self->rest_->voice_waiting() && self->feed_ && !self->faulted_) {
            self->rest_->wake(self->stream_, self->written_frames_);
        }
        // Where the speaker is now: one question serves every voice that arrives before its
        // answer.
        if (!self->placing_ || !self->feed_ || self->stream_ == nullptr) {
            return;
        }
        self->timing_.ask(self->stream_);
    }

    static void on_timing(void* owner, pa_stream* /*stream*/, bool success) {
        auto* self = static_cast<PulseStream*>(owner);
        if (success && self->stream_ != nullptr) {
            self->place_waiting_voices();
        }
    }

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
        const std::optional<SpeakerAnswer> answer = last_answer(*timing);
        if (!answer || !answer->playing) {
            return;
        }
        const std::uint64_t playing = frame_heard_at(*answer, now, sample_rate_);
        const QueuePosition queue{
            .written = written_frames_,
            .taken = answer->taken,
            .sink_holds = answer->sink_holds,
            .sink_share = frames_in(timing->configured_sink_usec, sample_rate_),
            .playing = playing};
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
        const RenderTiming placed{.first_frame_heard = now + frames_after(playing, first),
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
    std::optional<RenderTiming> appended_timing() {
        const pa_timing_info* timing = pulse_.pa_stream_get_timing_info(stream_);
        if (!placing_ || key_to_sound_.count() == 0 || timing == nullptr) {
            return std::nullopt;
        }
        const Instant now = std::chrono::steady_clock::now();
        const std::optional<SpeakerAnswer> answer = last_answer(*timing);
        if (!answer) {
            return std::nullopt;
        }
        const std::uint64_t heard = frame_heard_at(*answer, now, sample_rate_);
        return RenderTiming{.first_frame_heard = now + frames_after(heard, written_frames_),
                            .key_to_sound = key_to_sound_};
    }

    // The server's last answer about its speaker, as of when it held on the steady clock
    // (stamped as it arrived); empty when it has no valid position.
    std::optional<SpeakerAnswer> last_answer(const pa_timing_info& timing) {
        return speaker_answer(timing, frame_bytes_, sample_rate_,
                              answered_at(timing, answer_clock_));
    }

    // How long after frame `from` frame `to` is heard; nothing when it comes first.
    std::chrono::nanoseconds frames_after(std::uint64_t from, std::uint64_t to) const {
        return duration_of_frames(to > from ? to - from : 0, sample_rate_);
    }

    static void on_sinks_gone(void* owner) {
        static_cast<PulseStream*>(owner)->report_fault(DeviceError::not_available());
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
    AnswerClock answer_clock_;                  // the answers' stamps on the steady clock
    TimingQuestion timing_;                     // where the speaker is, for placing
    std::chrono::nanoseconds key_to_sound_{0};  // the constant delay, as of the last answer
    std::optional<PulseRest> rest_;
    SinkWatch sinks_;
    WakeSignal wake_signal_;
    pa_io_event* wake_event_ = nullptr;
    bool live_ = false;     // built: failures from now on are playback faults
    bool faulted_ = false;  // a fault was reported; the stream renders no more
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
