#include "audio/pipewire/stream.hpp"

#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <utility>

namespace {

constexpr const char* STREAM_NAME = "thwack";
// What reading a key's time and handing it to this cycle may cost: the smallest margin that
// held every hit at its frame.
constexpr std::chrono::nanoseconds KEY_MARGIN = std::chrono::microseconds(250);

std::optional<spa_audio_format> spa_format_of(SampleEncoding encoding) {
    switch (encoding) {
        case SampleEncoding::U8:
            return SPA_AUDIO_FORMAT_U8;
        case SampleEncoding::I16:
            return SPA_AUDIO_FORMAT_S16;
        case SampleEncoding::I24:
            return SPA_AUDIO_FORMAT_S24_32;
        case SampleEncoding::I32:
            return SPA_AUDIO_FORMAT_S32;
        case SampleEncoding::F32:
            return SPA_AUDIO_FORMAT_F32;
        default:
            return std::nullopt;
    }
}

std::int64_t nanoseconds_of(std::int64_t ticks, const spa_fraction& rate) {
    return ticks * static_cast<std::int64_t>(rate.num) * 1'000'000'000 /
           static_cast<std::int64_t>(rate.denom);
}

}  // namespace

const char* stream_config_name(const char* version) {
    return pipewire_version_at_least(version, 1, 4) ? "client.conf" : "client-rt.conf";
}

std::string stream_node_latency(std::uint32_t sample_rate, bool real_time) {
    const std::uint64_t at_48k =
        real_time ? STREAM_QUANTUM_AT_48K : TIME_SHARED_STREAM_QUANTUM_AT_48K;
    // The power of two p nearest (by ratio) to x = at_48k * rate / 48 kHz: the largest p with
    // p <= x, doubled where x / p > sqrt(2), reckoned in whole numbers as x^2 > 2 p^2.
    const std::uint64_t scaled = at_48k * sample_rate;
    std::uint64_t frames = 1;
    while (frames * 2 * 48'000 <= scaled) {
        frames *= 2;
    }
    if (scaled * scaled > 2 * (frames * 48'000) * (frames * 48'000)) {
        frames *= 2;
    }
    return std::to_string(frames) + "/" + std::to_string(sample_rate);
}

std::optional<RenderTiming> cycle_timing(const pw_time& time, std::uint64_t frames,
                                         std::uint32_t sample_rate) {
    if (time.now <= 0 || time.rate.denom == 0 || sample_rate == 0) {
        return std::nullopt;
    }
    const std::chrono::nanoseconds to_device(nanoseconds_of(time.delay, time.rate));
    const std::chrono::nanoseconds buffer = duration_of_frames(frames, sample_rate);
    return RenderTiming{
        .first_frame_heard = Instant(std::chrono::nanoseconds(time.now)) + to_device,
        .key_to_sound = buffer + to_device + KEY_MARGIN,
    };
}

std::vector<std::uint32_t> stream_positions(std::uint16_t channels,
                                            const std::vector<std::uint32_t>& sink_positions) {
    if (channels == sink_positions.size()) {
        return sink_positions;
    }
    if (channels == 1) {
        return {SPA_AUDIO_CHANNEL_MONO};
    }
    constexpr std::array<std::uint32_t, 8> ALSA_ORDER = {
        SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR,  SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR,
        SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_LFE, SPA_AUDIO_CHANNEL_SL, SPA_AUDIO_CHANNEL_SR};
    std::vector<std::uint32_t> positions;
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        positions.push_back(channel < ALSA_ORDER.size()
                                ? ALSA_ORDER[channel]
                                : SPA_AUDIO_CHANNEL_AUX0 + channel - ALSA_ORDER.size());
    }
    return positions;
}

PipeWireStream::PipeWireStream(const PipeWireLibrary& pipewire, std::unique_ptr<StreamFeed> feed)
    : pipewire_(pipewire), connection_(pipewire), feed_(std::move(feed)) {}

Result<void, DeviceError> PipeWireStream::build(const PipeWireSink& sink, bool follows_default,
                                                const OutputConfig& config) {
    const std::optional<spa_audio_format> format = spa_format_of(config.encoding);
    if (!format || config.channels == 0 || config.channels > SPA_AUDIO_MAX_CHANNELS ||
        config.sample_rate == 0) {
        return fail(DeviceError{DeviceErrorKind::StreamConfigNotSupported, {}});
    }
    frame_bytes_ = config.channels * bytes_per_sample(config.encoding);
    sample_rate_ = config.sample_rate;
    // The stream's own connection loads the configuration for real-time clients: its data
    // thread asks for real-time scheduling.
    if (!connection_.connect(stream_config_name(pipewire_.pw_get_library_version()))) {
        return fail(DeviceError::not_available());
    }
    const PipeWireLock lock(connection_);
    graph_ = std::make_unique<PipeWireGraph>(connection_);
    if (!graph_->refresh() || (!follows_default && graph_->find(sink.name) == nullptr)) {
        return fail(DeviceError::not_available());
    }
    watch_sinks(sink, follows_default);

    pw_properties* properties = pipewire_.pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_NODE_NAME,
        STREAM_NAME, PW_KEY_APP_NAME, STREAM_NAME, PW_KEY_NODE_LATENCY,
        stream_node_latency(config.sample_rate, connection_.data_thread_real_time()).c_str(),
        nullptr);
    if (!follows_default) {
        pipewire_.pw_properties_set(properties, PW_KEY_TARGET_OBJECT, sink.name.c_str());
        pipewire_.pw_properties_set(properties, PW_KEY_NODE_DONT_RECONNECT, "true");
    }
    // PIPEWIRE_LATENCY, when set, takes the place of node.latency here.
    stream_ = pipewire_.pw_stream_new(connection_.core(), STREAM_NAME, properties);
    if (stream_ == nullptr) {
        return fail(DeviceError::not_available());
    }
    stream_events_.version = PW_VERSION_STREAM_EVENTS;
    stream_events_.state_changed = on_state_changed;
    stream_events_.process = on_process;
    pipewire_.pw_stream_add_listener(stream_, &stream_listener_, &stream_events_, this);

    spa_audio_info_raw info{};
    info.format = *format;
    info.rate = config.sample_rate;
    info.channels = config.channels;
    const std::vector<std::uint32_t> positions = stream_positions(config.channels, sink.positions);
    std::copy(positions.begin(), positions.end(), info.position);
    std::array<std::byte, 1024> pod_space{};
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, pod_space.data(), pod_space.size());
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};

    // Inactive until start(): the graph does not ask for sound before then.
    const auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS |
        PW_STREAM_FLAG_INACTIVE | (follows_default ? 0 : PW_STREAM_FLAG_DONT_RECONNECT));
    if (pipewire_.pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) <
        0) {
        return fail(DeviceError{DeviceErrorKind::StreamConfigNotSupported, {}});
    }
    const bool settled = connection_.wait_until([this] {
        return state_ == PW_STREAM_STATE_PAUSED || state_ == PW_STREAM_STATE_STREAMING ||
               state_ == PW_STREAM_STATE_ERROR;
    });
    if (connection_.lost()) {
        return fail(DeviceError::not_available());
    }
    if (!settled) {
        return fail(no_answer_from_server());
    }
    if (state_ == PW_STREAM_STATE_ERROR) {
        return fail(DeviceError{DeviceErrorKind::StreamConfigNotSupported, {}});
    }
    rest_.emplace(config);
    loop_ = pipewire_.pw_thread_loop_get_loop(connection_.loop());
    rest_timer_ = pw_loop_add_timer(loop_, on_rest_timer, this);
    voice_event_ = pw_loop_add_event(loop_, on_voice_waiting, this);
    if (rest_timer_ == nullptr || voice_event_ == nullptr) {
        return fail(DeviceError::backend("no timer or event on the stream's loop"));
    }
    live_ = true;
    return {};
}

Result<void, DeviceError> PipeWireStream::start() {
    if (connection_.loop() == nullptr || stream_ == nullptr) {
        return fail(DeviceError::not_available());
    }
    const PipeWireLock lock(connection_);
    if (faulted_ || connection_.lost()) {
        return fail(DeviceError::not_available());
    }
    if (const int result = pipewire_.pw_stream_set_active(stream_, true); result < 0) {
        return fail(DeviceError::backend(std::strerror(-result)));
    }
    time_the_rest();
    return {};
}

void PipeWireStream::voice_waiting() {
    if (voice_event_ != nullptr) {
        pw_loop_signal_event(loop_, voice_event_);
    }
}

// On the loop thread: the timer goes off when the feed, silent as it is now, would have
// been silent for the whole pause. A voice meanwhile puts the rest further off; a voice
// that came while the stream rested (its event found nothing to wake) wakes it again.
void PipeWireStream::on_rest_timer(void* data, std::uint64_t /*expirations*/) {
    auto* self = static_cast<PipeWireStream*>(data);
    if (!self->feed_ || self->faulted_ || self->rest_->resting()) {
        return;
    }
    if (!self->rest_->due(*self->feed_)) {
        self->time_the_rest();
        return;
    }
    if (!self->set_active(false)) {
        return;  // it plays on; a fault, if that was one, is told as any other
    }
    if (!self->rest_->keep_resting(*self->feed_)) {
        self->set_active(true);
        self->time_the_rest();
    }
}

void PipeWireStream::on_voice_waiting(void* data, std::uint64_t /*count*/) {
    auto* self = static_cast<PipeWireStream*>(data);
    if (self->feed_ && !self->faulted_ && self->rest_->wake()) {
        self->set_active(true);
        self->time_the_rest();
    }
}

// Arms the rest timer for when the feed would have been silent for the pause; at the
// earliest a millisecond on, so that a feed already silent that long is looked at again
// once the graph has run.
void PipeWireStream::time_the_rest() {
    const std::chrono::nanoseconds left =
        std::max(rest_->time_to_rest(*feed_), std::chrono::nanoseconds(1'000'000));
    timespec value{.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000),
                   .tv_nsec = static_cast<long>(left.count() % 1'000'000'000)};
    pw_loop_update_timer(loop_, rest_timer_, &value, nullptr, false);
}

// A stream that cannot change is left as it is; its faults come as any other.
bool PipeWireStream::set_active(bool active) {
    return stream_ != nullptr && !connection_.lost() &&
           pipewire_.pw_stream_set_active(stream_, active) >= 0;
}

void PipeWireStream::stop() {
    if (connection_.loop() != nullptr) {
        {
            const PipeWireLock lock(connection_);
            live_ = false;
            connection_.on_lost(nullptr);
            graph_.reset();
            for (spa_source** source : {&rest_timer_, &voice_event_}) {
                if (*source != nullptr) {
                    pw_loop_destroy_source(loop_, *source);
                    *source = nullptr;
                }
            }
            if (stream_ != nullptr) {
                spa_hook_remove(&stream_listener_);
                pipewire_.pw_stream_disconnect(stream_);
                pipewire_.pw_stream_destroy(stream_);
                stream_ = nullptr;
            }
        }
        connection_.close();  // the data thread ends here
        write_cycle_figures(cycles_);
    }
    feed_.reset();
}

// On the data thread, once a cycle: the buffer the graph asks for, rendered whole, each
// voice at its due frame by this cycle's clock. Nothing here waits: the stream's calls are
// made for this thread, and the feed's render neither locks, allocates nor calls the system.
// The cycle's figures are kept for after the run.
void PipeWireStream::on_process(void* data) {
    const std::int64_t entry = monotonic_ns();
    auto* self = static_cast<PipeWireStream*>(data);
    pw_buffer* buffer = self->pipewire_.pw_stream_dequeue_buffer(self->stream_);
    if (buffer == nullptr) {
        return;
    }
    spa_data& block = buffer->buffer->datas[0];
    const std::uint64_t room = block.maxsize / self->frame_bytes_;
    const std::uint64_t frames = std::min(buffer->requested != 0 ? buffer->requested : room, room);
    const std::size_t bytes = frames * self->frame_bytes_;
    pw_time time{};
    self->pipewire_.pw_stream_get_time_n(self->stream_, &time, sizeof time);
    if (block.data == nullptr || self->ended_) {
        block.chunk->size = 0;
    } else {
        self->feed_->render(std::span<std::byte>(static_cast<std::byte*>(block.data), bytes),
                            cycle_timing(time, frames, self->sample_rate_));
        block.chunk->size = static_cast<std::uint32_t>(bytes);
    }
    block.chunk->offset = 0;
    block.chunk->stride = static_cast<std::int32_t>(self->frame_bytes_);
    buffer->size = frames;
    self->pipewire_.pw_stream_queue_buffer(self->stream_, buffer);
    self->cycles_.note(time.now, entry, monotonic_ns(), time.ticks, frames);
}

void PipeWireStream::on_state_changed(void* data, pw_stream_state /*old*/, pw_stream_state state,
                                      const char* error) {
    auto* self = static_cast<PipeWireStream*>(data);
    self->state_ = state;
    self->connection_.signal();
    if (state == PW_STREAM_STATE_ERROR) {
        self->report_fault(DeviceError::backend(error != nullptr ? error : "stream error"));
    }
}

// A stream that follows the default output is moved off a sink that goes away while
// another is there; once the last sink has gone it is left connected to nothing, silent. A
// stream kept on its sink loses it with the sink. Either way the device has gone.
void PipeWireStream::watch_sinks(const PipeWireSink& sink, bool follows_default) {
    graph_->on_sink_removed([this, follows_default, name = sink.name](const PipeWireSink& gone) {
        if (follows_default ? graph_->sinks().empty() : gone.name == name) {
            report_fault(DeviceError::not_available());
        }
    });
    connection_.on_lost([this] { report_fault(DeviceError::not_available()); });
}

// On the loop thread: the first fault ends the rendering on the data thread, between two
// cycles (the call waits for that), then goes to the feed, which is let go; the graph then
// stops asking for sound.
void PipeWireStream::report_fault(const DeviceError& fault) {
    if (!live_ || faulted_) {
        return;
    }
    faulted_ = true;
    pw_loop_invoke(rendering_loop(), on_rendering_ended, SPA_ID_INVALID, nullptr, 0, true, this);
    feed_->fail(fault);
    feed_.reset();
    if (stream_ != nullptr && !connection_.lost()) {
        pipewire_.pw_stream_set_active(stream_, false);
    }
}

// The loop whose thread runs on_process: the stream's own, which need not be the context's
// first where the context runs several (PipeWire 1.1 on); before that, the context's only one.
pw_loop* PipeWireStream::rendering_loop() const {
    if (pipewire_.pw_stream_get_data_loop != nullptr) {
        if (pw_loop* loop = pipewire_.pw_stream_get_data_loop(stream_); loop != nullptr) {
            return loop;
        }
    }
    return pipewire_.pw_data_loop_get_loop(
        pipewire_.pw_context_get_data_loop(connection_.context()));
}

int PipeWireStream::on_rendering_ended(spa_loop* /*loop*/, bool /*async*/, std::uint32_t /*seq*/,
                                       const void* /*data*/, std::size_t /*size*/,
                                       void* user_data) {
    static_cast<PipeWireStream*>(user_data)->ended_ = true;
    return 0;
}
