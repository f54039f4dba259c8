#include "audio/alsa/stream.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "audio/alsa/output_thread.hpp"
#include "audio/alsa/playback.hpp"
#include "audio/signals_blocked_posix.hpp"

namespace {

// How long closing waits for the output thread to let go of the device.
constexpr auto CLOSE_TIMEOUT = std::chrono::seconds(2);
// Frames rendered at most per write when the device chose its own, possibly huge, buffer.
constexpr snd_pcm_uframes_t MAX_CHUNK_FRAMES = 8'192;

class AlsaStream final : public OutputStream {
  public:
    AlsaStream(const AlsaLibrary& alsa, std::unique_ptr<StreamFeed> feed)
        : playback_(std::make_shared<Playback>(alsa, std::move(feed))) {}
    ~AlsaStream() override { stop(); }

    Result<void, DeviceError> build(const AudioDevice& device, const OutputConfig& config) {
        const AlsaLibrary& alsa = playback_->alsa;
        const snd_pcm_format_t format = alsa_format_of(config.encoding);
        if (format == SND_PCM_FORMAT_UNKNOWN || config.channels == 0 || config.sample_rate == 0) {
            return fail(DeviceError{DeviceErrorKind::StreamConfigNotSupported, {}});
        }
        OpenPcm opened = TRY(open_with_space(alsa, device.id));
        snd_pcm_t* handle = opened.pcm.get();
        snd_pcm_hw_params_t* hw = opened.space.get();
        if (alsa.snd_pcm_hw_params_set_format(handle, hw, format) < 0 ||
            alsa.snd_pcm_hw_params_set_channels(handle, hw, config.channels) < 0 ||
            alsa.snd_pcm_hw_params_set_rate(handle, hw, config.sample_rate, 0) < 0) {
            return fail(DeviceError{DeviceErrorKind::StreamConfigNotSupported, {}});
        }
        if (config.buffer_frames) {
            // The fixed buffer, in periods of a quarter of it so the device asks for more
            // four times per buffer.
            snd_pcm_uframes_t buffer_frames = *config.buffer_frames;
            snd_pcm_uframes_t period_frames = std::max<snd_pcm_uframes_t>(buffer_frames / 4, 1);
            int direction = 0;
            if (alsa.snd_pcm_hw_params_set_buffer_size_near(handle, hw, &buffer_frames) < 0 ||
                alsa.snd_pcm_hw_params_set_period_size_near(handle, hw, &period_frames,
                                                            &direction) < 0) {
                return fail(DeviceError{DeviceErrorKind::StreamConfigNotSupported, {}});
            }
        }
        if (const int code = alsa.snd_pcm_hw_params(handle, hw); code < 0) {
            return fail(error_from_code(alsa, code));
        }
        snd_pcm_uframes_t buffer_frames = 0;
        snd_pcm_uframes_t period_frames = 0;
        int direction = 0;
        if (alsa.snd_pcm_hw_params_get_buffer_size(hw, &buffer_frames) < 0 ||
            alsa.snd_pcm_hw_params_get_period_size(hw, &period_frames, &direction) < 0 ||
            buffer_frames == 0) {
            return fail(DeviceError::backend("the device reported no buffer size"));
        }
        if (auto software = set_software_params(handle, period_frames); !software) {
            return software;
        }

        if (!playback_->wake.ready()) {
            return fail(DeviceError::backend(std::strerror(errno)));
        }
        // The first entry is kept for the wake descriptor.
        const int descriptors = alsa.snd_pcm_poll_descriptors_count(handle);
        playback_->device_polls.resize(1 + static_cast<std::size_t>(std::max(descriptors, 0)));
        const int filled = alsa.snd_pcm_poll_descriptors(handle, playback_->device_polls.data() + 1,
                                                         playback_->device_polls.size() - 1);
        playback_->device_polls.resize(1 + static_cast<std::size_t>(std::max(filled, 0)));
        for (const pollfd& device_poll : playback_->device_polls) {
            playback_->device_events.push_back(device_poll.events);
        }
        snd_pcm_status_t* status = nullptr;
        if (const int code = alsa.snd_pcm_status_malloc(&status); code < 0) {
            return fail(DeviceError::backend(alsa.snd_strerror(code)));
        }
        playback_->status.reset(status);
        playback_->frame_bytes = bytes_per_sample(config.encoding) * config.channels;
        playback_->sample_rate = config.sample_rate;
        playback_->period_frames = std::clamp<snd_pcm_uframes_t>(period_frames, 1, buffer_frames);
        playback_->buffer_frames = buffer_frames;
        playback_->can_pause = alsa.snd_pcm_hw_params_can_pause(hw) == 1;
        const snd_pcm_uframes_t chunk_frames = std::min(buffer_frames, MAX_CHUNK_FRAMES);
        playback_->chunk.resize(chunk_frames * playback_->frame_bytes);
        playback_->clock = {
            .sample_rate = config.sample_rate,
            .buffer_frames = buffer_frames,
            .guard_frames = guard_frames(config.sample_rate, playback_->period_frames,
                                         alsa.snd_pcm_hw_params_is_batch(hw) == 1)};
        // A rewrite goes back at most one render's worth of frames.
        playback_->can_place = playback_->feed->keep_history(chunk_frames);
        playback_->rest.emplace(config);
        playback_->pcm = std::move(opened.pcm);
        start_thread();
        return {};
    }

    Result<void, DeviceError> start() override {
        if (!launched_ || !thread_.joinable()) {
            return fail(DeviceError::not_available());
        }
        const std::lock_guard lock(playback_->mutex);
        if (playback_->ended) {
            return fail(DeviceError::not_available());
        }
        playback_->started = true;
        playback_->changed.notify_all();
        return {};
    }

    void stop() override {
        if (!thread_.joinable()) {
            if (!launched_) {  // never built: the feed was never handed to a thread
                playback_->feed.reset();
            }
            return;
        }
        bool ended = false;
        {
            std::unique_lock lock(playback_->mutex);
            playback_->stopping.store(true);
            playback_->changed.notify_all();
            playback_->wake.give();
            ended = playback_->changed.wait_for(lock, CLOSE_TIMEOUT,
                                                [this] { return playback_->ended; });
        }
        if (ended) {
            thread_.join();
        } else {
            // The device holds the thread in a call that does not return; the thread keeps
            // what it uses and ends whenever the device lets it.
            thread_.detach();
        }
    }

    // The output thread wakes at once: a resting one plays again, a playing one writes the
    // voice into its queue.
    void voice_waiting() override { playback_->wake.give(); }

  private:
    // Starts as soon as anything is written, wakes the thread each period. Its status is
    // stamped on the monotonic clock, the one keys are read on, where the device can.
    Result<void, DeviceError> set_software_params(snd_pcm_t* handle,
                                                  snd_pcm_uframes_t period_frames) {
        const AlsaLibrary& alsa = playback_->alsa;
        snd_pcm_sw_params_t* raw = nullptr;
        if (const int code = alsa.snd_pcm_sw_params_malloc(&raw); code < 0) {
            return fail(DeviceError::backend(alsa.snd_strerror(code)));
        }
        const SwParams params(raw, SwParamsFree{&alsa});
        if (alsa.snd_pcm_sw_params_current(handle, raw) < 0 ||
            alsa.snd_pcm_sw_params_set_start_threshold(handle, raw, 1) < 0 ||
            alsa.snd_pcm_sw_params_set_avail_min(handle, raw, period_frames) < 0) {
            return fail(DeviceError{DeviceErrorKind::StreamConfigNotSupported, {}});
        }
        if (alsa.snd_pcm_sw_params_set_tstamp_mode(handle, raw, SND_PCM_TSTAMP_ENABLE) >= 0) {
            alsa.snd_pcm_sw_params_set_tstamp_type(handle, raw, SND_PCM_TSTAMP_TYPE_MONOTONIC);
        }
        if (const int code = alsa.snd_pcm_sw_params(handle, raw); code < 0) {
            return fail(error_from_code(alsa, code));
        }
        return {};
    }

    void start_thread() {
        with_signals_blocked([this] {
            thread_ = std::thread([playback = playback_] { run_output_thread(playback); });
            launched_ = true;
        });
    }

    std::shared_ptr<Playback> playback_;
    std::thread thread_;
    bool launched_ = false;
};

}  // namespace

Result<std::unique_ptr<OutputStream>, DeviceError> build_alsa_stream(
    const AlsaLibrary& alsa, const AudioDevice& device, const OutputConfig& config,
    std::unique_ptr<StreamFeed> feed) {
    auto stream = std::make_unique<AlsaStream>(alsa, std::move(feed));
    // A stream that fails to build is stopped by its destructor.
    TRY(stream->build(device, config));
    return std::unique_ptr<OutputStream>(std::move(stream));
}
