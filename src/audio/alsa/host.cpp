// The device layer on ALSA, for systems where no sound server runs. Devices are ALSA's
// PCM names: "default" and the output PCMs its name hints list. Each stream has its own
// output thread, which waits in ALSA for room in the device buffer and fills exactly that,
// and rests the device after a silent pause until the main thread's next voice.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/alsa/host.hpp"
#include "audio/alsa/library.hpp"
#include "audio/audio_host.hpp"
#include "audio/signals_blocked_posix.hpp"
#include "audio/stream_rest.hpp"
#include "audio/wake_signal_posix.hpp"
#include "base/file_descriptor_posix.hpp"

namespace {

constexpr const char* DEFAULT_PCM = "default";
// How long the output thread waits in ALSA before it looks at the stop flag again: a
// device that stopped answering still lets the stream close.
constexpr int WAIT_TIMEOUT_MS = 50;
// How long closing waits for the output thread to let go of the device.
constexpr auto CLOSE_TIMEOUT = std::chrono::seconds(2);
// A device whose configuration space is open-ended (a converting plugin takes up to 10,000
// channels at any rate) is offered no further than real hardware goes.
constexpr unsigned MAX_OFFERED_CHANNELS = 32;
constexpr unsigned MAX_OFFERED_RATE = 384'000;
constexpr unsigned PREFERRED_CHANNELS = 2;
constexpr unsigned PREFERRED_RATE = 48'000;
// Frames rendered at most per write when the device chose its own, possibly huge, buffer.
constexpr snd_pcm_uframes_t MAX_CHUNK_FRAMES = 8'192;

// The encodings in the order a default format takes them: the preferred ones first, then
// the rest. 64-bit integers have no ALSA format.
constexpr std::array<SampleEncoding, 3> OTHER_ENCODINGS = {SampleEncoding::I8, SampleEncoding::U8,
                                                           SampleEncoding::F64};
constexpr auto ENCODING_ORDER = [] {
    std::array<SampleEncoding, PREFERRED_ENCODINGS.size() + OTHER_ENCODINGS.size()> order{};
    std::copy(OTHER_ENCODINGS.begin(), OTHER_ENCODINGS.end(),
              std::copy(PREFERRED_ENCODINGS.begin(), PREFERRED_ENCODINGS.end(), order.begin()));
    return order;
}();

snd_pcm_format_t alsa_format_of(SampleEncoding encoding) {
    switch (encoding) {
        case SampleEncoding::I8:
            return SND_PCM_FORMAT_S8;
        case SampleEncoding::I16:
            return SND_PCM_FORMAT_S16;
        case SampleEncoding::I24:
            return SND_PCM_FORMAT_S24;  // in the low three bytes of a 32-bit word
        case SampleEncoding::I32:
            return SND_PCM_FORMAT_S32;
        case SampleEncoding::U8:
            return SND_PCM_FORMAT_U8;
        case SampleEncoding::U16:
            return SND_PCM_FORMAT_U16;
        case SampleEncoding::U24:
            return SND_PCM_FORMAT_U24;
        case SampleEncoding::U32:
            return SND_PCM_FORMAT_U32;
        case SampleEncoding::F32:
            return SND_PCM_FORMAT_FLOAT;
        case SampleEncoding::F64:
            return SND_PCM_FORMAT_FLOAT64;
        case SampleEncoding::I64:
        case SampleEncoding::U64:
            break;
    }
    return SND_PCM_FORMAT_UNKNOWN;
}

// A failed call's error code as a device error: a device that is missing or was unplugged
// is not available; anything else carries ALSA's own text.
DeviceError error_from_code(const AlsaLibrary& alsa, int code) {
    switch (code) {
        case -ENOENT:
        case -ENODEV:
        case -ENXIO:
        case -EBADFD:
        case -EBUSY:
        case -EIO:
            return DeviceError::not_available();
        case -EINVAL:
            return {DeviceErrorKind::StreamConfigNotSupported, {}};
        default:
            return DeviceError::backend(alsa.snd_strerror(code));
    }
}

// A playback fault: the device has gone, or anything else ALSA reports.
DeviceError fault_from_code(const AlsaLibrary& alsa, int code) {
    if (code == -ENODEV || code == -EBADFD || code == -ESTRPIPE || code == -EIO || code == -ENXIO) {
        return DeviceError::not_available();
    }
    return DeviceError::backend(alsa.snd_strerror(code));
}

// Standard error is sent to /dev/null while devices are probed: ALSA's plugins load other
// libraries (a JACK client, for one) that print their own failures there, and the program's
// standard error carries only its own lines. Used on the main thread while no output thread
// of this host runs.
class QuietStandardError {
  public:
    QuietStandardError() : saved_(dup(STDERR_FILENO)) {
        const FileDescriptor null(open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (saved_.get() >= 0 && null.get() >= 0) {
            dup2(null.get(), STDERR_FILENO);
        }
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;
    ~QuietStandardError() {
        if (saved_.get() >= 0) {
            dup2(saved_.get(), STDERR_FILENO);
        }
    }

  private:
    FileDescriptor saved_;
};

struct PcmCloser {
    const AlsaLibrary* alsa;
    void operator()(snd_pcm_t* pcm) const { alsa->snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
    const AlsaLibrary* alsa;
    void operator()(snd_pcm_hw_params_t* params) const { alsa->snd_pcm_hw_params_free(params); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

struct SwParamsFree {
    const AlsaLibrary* alsa;
    void operator()(snd_pcm_sw_params_t* params) const { alsa->snd_pcm_sw_params_free(params); }
};
using SwParams = std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree>;

Result<PcmHandle, DeviceError> open_pcm(const AlsaLibrary& alsa, const std::string& name) {
    snd_pcm_t* pcm = nullptr;
    // Non-blocking: a device another program holds fails at once instead of waiting.
    const int code =
        alsa.snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (code < 0 || pcm == nullptr) {
        return fail(error_from_code(alsa, code));
    }
    return PcmHandle(pcm, PcmCloser{&alsa});
}

Result<HwParams, DeviceError> new_hw_params(const AlsaLibrary& alsa) {
    snd_pcm_hw_params_t* params = nullptr;
    if (const int code = alsa.snd_pcm_hw_params_malloc(&params); code < 0) {
        return fail(DeviceError::backend(alsa.snd_strerror(code)));
    }
    return HwParams(params, HwParamsFree{&alsa});
}

// The whole configuration space of an open PCM, for interleaved writes.
Result<HwParams, DeviceError> configuration_space(const AlsaLibrary& alsa, snd_pcm_t* pcm) {
    HwParams params = TRY(new_hw_params(alsa));
    if (const int code = alsa.snd_pcm_hw_params_any(pcm, params.get()); code < 0) {
        return fail(error_from_code(alsa, code));
    }
    if (const int code =
            alsa.snd_pcm_hw_params_set_access(pcm, params.get(), SND_PCM_ACCESS_RW_INTERLEAVED);
        code < 0) {
        return fail(DeviceError{DeviceErrorKind::StreamTypeNotSupported, {}});
    }
    return params;
}

// A PCM opened with its whole configuration space: where every question asked of a device
// begins.
struct OpenPcm {
    PcmHandle pcm;
    HwParams space;
};

Result<OpenPcm, DeviceError> open_with_space(const AlsaLibrary& alsa, const std::string& name) {
    PcmHandle pcm = TRY(open_pcm(alsa, name));
    HwParams space = TRY(configuration_space(alsa, pcm.get()));
    return OpenPcm{std::move(pcm), std::move(space)};
}

// The card's name from a PCM name such as "hw:CARD=PCH,DEV=0"; a PCM without a card (a
// plugin such as "null" or "pulse") goes by its own name.
std::string adapter_name_of(const AlsaLibrary& alsa, const std::string& pcm_name) {
    const std::size_t card_at = pcm_name.find("CARD=");
    if (card_at == std::string::npos) {
        return pcm_name.substr(0, pcm_name.find(':'));
    }
    const std::size_t start = card_at + 5;
    std::string card_id = pcm_name.substr(start, pcm_name.find(',', start) - start);
    const int index = alsa.snd_card_get_index(card_id.c_str());
    char* name = nullptr;
    if (index >= 0 && alsa.snd_card_get_name(index, &name) >= 0 && name != nullptr) {
        std::string card_name(name);
        std::free(name);  // NOLINT(cppcoreguidelines-no-malloc): the library's allocation
        return card_name;
    }
    return card_id;
}

// Everything the output thread uses. Shared with the stream, so a thread stuck in a
// device that stopped answering can be left behind by a closing that does not wait for it.
struct Playback {
    Playback(const AlsaLibrary& library, std::unique_ptr<StreamFeed> stream_feed)
        : alsa(library), feed(std::move(stream_feed)) {}

    const AlsaLibrary& alsa;
    PcmHandle pcm{nullptr, PcmCloser{&alsa}};
    std::size_t frame_bytes = 1;
    std::uint32_t sample_rate = 1;
    snd_pcm_uframes_t period_frames = 1;
    snd_pcm_uframes_t buffer_frames = 1;
    bool can_pause = false;
    std::vector<std::byte> chunk;  // one render's worth of samples
    // Output thread only, once launched.
    std::unique_ptr<StreamFeed> feed;
    std::optional<StreamRest> rest;
    std::vector<pollfd> device_polls;  // the device's descriptors, watched while it rests

    // The main thread's signals to a resting output thread: a voice, or the stop.
    WakeSignal wake;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;  // guarded by mutex
    bool ended = false;    // guarded by mutex: the device is closed and the thread done
};

// Recovers from a failed call; false when the failure is a playback fault.
bool recover(Playback& playback, int code) {
    const AlsaLibrary& alsa = playback.alsa;
    snd_pcm_t* pcm = playback.pcm.get();
    switch (code) {
        case -EAGAIN:
        case -EINTR:
            return true;
        case -EPIPE:  // an underrun: prepared again, the next write restarts the device
            return alsa.snd_pcm_recover(pcm, code, 1) >= 0;
        case -ESTRPIPE: {
            // Suspended: resumed where the device can, restarted where it cannot. Not
            // snd_pcm_recover, which sleeps until the device comes back and cannot be stopped.
            const int resumed = alsa.snd_pcm_resume(pcm);
            if (resumed == -EAGAIN) {
                std::unique_lock lock(playback.mutex);
                playback.changed.wait_for(lock, std::chrono::milliseconds(WAIT_TIMEOUT_MS),
                                          [&] { return playback.stopping.load(); });
                return true;
            }
            return resumed >= 0 || alsa.snd_pcm_prepare(pcm) >= 0;
        }
        default:
            return false;
    }
}

// Waits for the main thread's signal (a voice, or the stop) for at most `timeout_ms` (-1:
// for ever), or for the device to go away; returns the failure's code, 1 when signalled, or
// 0. The device's descriptors are watched for errors only, and only when `watch_device`: a
// device that reports one without being gone is not watched again.
int wait_for_signal(Playback& playback, int timeout_ms, bool watch_device) {
    const AlsaLibrary& alsa = playback.alsa;
    std::vector<pollfd>& polls = playback.device_polls;
    polls.front() = {.fd = playback.wake.descriptor(), .events = POLLIN, .revents = 0};
    nfds_t watched = watch_device ? polls.size() : 1;
    for (;;) {
        const int ready = ::poll(polls.data(), watched, timeout_ms);
        if (ready < 0 && errno != EINTR) {
            return -errno;
        }
        if (ready == 0 || playback.stopping.load()) {
            return 0;
        }
        if ((polls.front().revents & POLLIN) != 0) {
            playback.wake.drain();
            return 1;
        }
        if (ready > 0 && alsa.snd_pcm_state(playback.pcm.get()) == SND_PCM_STATE_DISCONNECTED) {
            return -ENODEV;
        }
        watched = 1;
    }
}

// Pauses the device once it has played down to its last two periods: that much silence stays
// queued ahead of the next hit, and a wakeup a period late still finds the device playing
// (a device that ran dry cannot pause). False when it cannot pause, or a voice came while it
// played down (the stream plays on then).
bool pause_when_played_down(Playback& playback, bool& voice_came) {
    const AlsaLibrary& alsa = playback.alsa;
    snd_pcm_t* pcm = playback.pcm.get();
    const snd_pcm_uframes_t kept = std::min(2 * playback.period_frames, playback.buffer_frames);
    const snd_pcm_sframes_t avail = alsa.snd_pcm_avail_update(pcm);
    if (avail >= 0 && static_cast<snd_pcm_uframes_t>(avail) + kept < playback.buffer_frames) {
        const snd_pcm_uframes_t surplus =
            playback.buffer_frames - kept - static_cast<snd_pcm_uframes_t>(avail);
        const auto ms = static_cast<int>(surplus * 1'000 / playback.sample_rate);
        voice_came = wait_for_signal(playback, ms, false) == 1;
        if (voice_came) {
            return false;
        }
    }
    return alsa.snd_pcm_pause(pcm, 1) >= 0;
}

// Rests the device once the feed has been silent for the pause, and waits for the next
// voice. A device that can pause keeps two periods of that silence queued and is paused; any
// other has the silence dropped and is prepared again, to start at the next write. Returns
// the failure's code, or 0 once playing again (or stopping).
int rest(Playback& playback) {
    const AlsaLibrary& alsa = playback.alsa;
    snd_pcm_t* pcm = playback.pcm.get();
    // Signals from before this point came with voices the feed already counts.
    playback.wake.drain();
    bool voice_came = false;
    const bool paused = playback.can_pause && pause_when_played_down(playback, voice_came);
    if (voice_came) {
        return 0;
    }
    if (!paused) {
        alsa.snd_pcm_drop(pcm);
        if (const int prepared = alsa.snd_pcm_prepare(pcm); prepared < 0) {
            return prepared;
        }
    }
    if (playback.rest->keep_resting(*playback.feed)) {
        const int woken = wait_for_signal(playback, -1, true);
        playback.rest->wake();
        if (woken < 0) {
            return woken;
        }
    }
    if (paused && alsa.snd_pcm_pause(pcm, 0) < 0) {
        alsa.snd_pcm_drop(pcm);
        return std::min(alsa.snd_pcm_prepare(pcm), 0);
    }
    return 0;
}

// Fills the device buffer as the device plays, resting it after a silent pause, until
// stopped or a device call fails; returns the failure's code, or 0 when stopped.
int play(Playback& playback) {
    const AlsaLibrary& alsa = playback.alsa;
    snd_pcm_t* pcm = playback.pcm.get();
    const snd_pcm_uframes_t chunk_frames = playback.chunk.size() / playback.frame_bytes;
    std::size_t pending_offset = 0;  // rendered bytes not yet taken by the device
    std::size_t pending_bytes = 0;
    while (!playback.stopping.load(std::memory_order_relaxed)) {
        if (pending_bytes == 0 && playback.rest->due(*playback.feed)) {
            if (const int failure = rest(playback); failure < 0) {
                return failure;
            }
            continue;
        }
        if (pending_bytes == 0) {
            const snd_pcm_sframes_t avail = alsa.snd_pcm_avail_update(pcm);
            if (avail < 0) {
                if (!recover(playback, static_cast<int>(avail))) {
                    return static_cast<int>(avail);
                }
                continue;
            }
            if (static_cast<snd_pcm_uframes_t>(avail) < playback.period_frames) {
                const int ready = alsa.snd_pcm_wait(pcm, WAIT_TIMEOUT_MS);
                if (ready < 0 && !recover(playback, ready)) {
                    return ready;
                }
                continue;
            }
            const snd_pcm_uframes_t frames =
                std::min(static_cast<snd_pcm_uframes_t>(avail), chunk_frames);
            pending_offset = 0;
            pending_bytes = frames * playback.frame_bytes;
            // ALSA's position says nothing of when the speaker plays it: no timing.
            playback.feed->render(std::span<std::byte>(playback.chunk.data(), pending_bytes),
                                  std::nullopt);
        }
        const snd_pcm_sframes_t written = alsa.snd_pcm_writei(
            pcm, playback.chunk.data() + pending_offset, pending_bytes / playback.frame_bytes);
        if (written < 0) {
            if (written == -EAGAIN) {
                const int ready = alsa.snd_pcm_wait(pcm, WAIT_TIMEOUT_MS);
                if (ready < 0 && !recover(playback, ready)) {
                    return ready;
                }
            } else if (!recover(playback, static_cast<int>(written))) {
                return static_cast<int>(written);
            }
            continue;
        }
        pending_offset += static_cast<std::size_t>(written) * playback.frame_bytes;
        pending_bytes -= static_cast<std::size_t>(written) * playback.frame_bytes;
    }
    return 0;
}

// The output thread: waits for the start command, plays, reports a fault once, lets go of
// the feed (and the mixer it owns), then of the device.
void run(const std::shared_ptr<Playback>& playback) {
    bool start = false;
    {
        std::unique_lock lock(playback->mutex);
        playback->changed.wait(lock,
                               [&] { return playback->started || playback->stopping.load(); });
        start = playback->started && !playback->stopping.load();
    }
    if (start) {
        const int failure = play(*playback);
        if (failure != 0 && !playback->stopping.load()) {
            playback->feed->fail(fault_from_code(playback->alsa, failure));
        }
    }
    playback->feed.reset();
    if (playback->pcm != nullptr) {
        playback->alsa.snd_pcm_drop(playback->pcm.get());
        playback->pcm.reset();
    }
    const std::lock_guard lock(playback->mutex);
    playback->ended = true;
    playback->changed.notify_all();
}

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
        for (pollfd& device_poll : playback_->device_polls) {
            device_poll.events = 0;  // errors and hang-ups only
        }
        playback_->frame_bytes = bytes_per_sample(config.encoding) * config.channels;
        playback_->sample_rate = config.sample_rate;
        playback_->period_frames = std::clamp<snd_pcm_uframes_t>(period_frames, 1, buffer_frames);
        playback_->buffer_frames = buffer_frames;
        playback_->can_pause = alsa.snd_pcm_hw_params_can_pause(hw) == 1;
        playback_->chunk.resize(std::min(buffer_frames, MAX_CHUNK_FRAMES) * playback_->frame_bytes);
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

    // A resting output thread wakes; one that plays finds the signal when it next rests.
    void voice_waiting() override { playback_->wake.give(); }

  private:
    // Starts as soon as anything is written, wakes the thread each period.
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
        if (const int code = alsa.snd_pcm_sw_params(handle, raw); code < 0) {
            return fail(error_from_code(alsa, code));
        }
        return {};
    }

    void start_thread() {
        with_signals_blocked([this] {
            thread_ = std::thread([playback = playback_] { run(playback); });
            launched_ = true;
        });
    }

    std::shared_ptr<Playback> playback_;
    std::thread thread_;
    bool launched_ = false;
};

class AlsaAudioHost final : public AudioHost {
  public:
    // Without the library there is no device: none listed, none opened.
    explicit AlsaAudioHost(const AlsaLibrary* library) : library_(library) {}

    // ALSA's "default" PCM, when it opens: a default that names a missing card is none.
    std::optional<AudioDevice> default_output_device() override {
        const QuietStandardError quiet;
        if (library_ == nullptr || !open_pcm(*library_, DEFAULT_PCM)) {
            return std::nullopt;
        }
        return AudioDevice{DEFAULT_PCM};
    }

    // The output PCMs of ALSA's name hints, in their order.
    Result<std::vector<AudioDevice>, DeviceError> output_devices() override {
        const QuietStandardError quiet;
        if (library_ == nullptr) {
            return std::vector<AudioDevice>{};
        }
        void** hints = nullptr;
        if (const int code = library_->snd_device_name_hint(-1, "pcm", &hints); code < 0) {
            return fail(DeviceError::backend(library_->snd_strerror(code)));
        }
        std::vector<AudioDevice> devices;
        for (void** hint = hints; hint != nullptr && *hint != nullptr; ++hint) {
            const std::string name = take_hint(*hint, "NAME");
            const std::string direction = take_hint(*hint, "IOID");  // empty: both ways
            if (!name.empty() && direction != "Input") {
                devices.push_back({name});
            }
        }
        library_->snd_device_name_free_hint(hints);
        return devices;
    }

    Result<DeviceDescription, DeviceError> describe(const AudioDevice& device) override {
        if (library_ == nullptr) {
            return fail(DeviceError::not_available());
        }
        return DeviceDescription{adapter_name_of(*library_, device.id)};
    }

    // ALSA has no mix format: the format its configuration space prefers. Two channels where
    // allowed, then the first encoding in the preferred order, then the rate nearest 48 kHz.
    Result<DeviceFormat, DeviceError> default_format(const AudioDevice& device) override {
        const QuietStandardError quiet;
        if (library_ == nullptr) {
            return fail(DeviceError::not_available());
        }
        const OpenPcm opened = TRY(open_with_space(*library_, device.id));
        snd_pcm_t* handle = opened.pcm.get();
        snd_pcm_hw_params_t* hw = opened.space.get();
        unsigned channels = PREFERRED_CHANNELS;
        if (library_->snd_pcm_hw_params_set_channels_near(handle, hw, &channels) < 0) {
            return fail(DeviceError{DeviceErrorKind::StreamTypeNotSupported, {}});
        }
        std::optional<SampleEncoding> encoding;
        for (const SampleEncoding candidate : ENCODING_ORDER) {
            if (library_->snd_pcm_hw_params_set_format(handle, hw, alsa_format_of(candidate)) >=
                0) {
                encoding = candidate;
                break;
            }
        }
        unsigned rate = PREFERRED_RATE;
        int direction = 0;
        if (library_->snd_pcm_hw_params_set_rate_near(handle, hw, &rate, &direction) < 0) {
            return fail(DeviceError{DeviceErrorKind::StreamTypeNotSupported, {}});
        }
        return DeviceFormat{static_cast<std::uint16_t>(std::min(channels, 65'535U)), rate,
                            encoding};
    }

    // One range per channel count and encoding the space accepts, with the rates it allows
    // for them, channel counts in rising order.
    Result<std::vector<FormatRange>, DeviceError> supported_formats(
        const AudioDevice& device) override {
        const QuietStandardError quiet;
        if (library_ == nullptr) {
            return fail(DeviceError::not_available());
        }
        const OpenPcm opened = TRY(open_with_space(*library_, device.id));
        const HwParams params = TRY(new_hw_params(*library_));
        snd_pcm_t* handle = opened.pcm.get();
        const HwParams& space = opened.space;
        unsigned min_channels = 0;
        unsigned max_channels = 0;
        if (library_->snd_pcm_hw_params_get_channels_min(space.get(), &min_channels) < 0 ||
            library_->snd_pcm_hw_params_get_channels_max(space.get(), &max_channels) < 0) {
            return fail(DeviceError{DeviceErrorKind::InvalidArgument, {}});
        }
        std::vector<FormatRange> ranges;
        for (unsigned channels = std::max(min_channels, 1U);
             channels <= std::min(max_channels, MAX_OFFERED_CHANNELS); ++channels) {
            for (const SampleEncoding encoding : ENCODING_ORDER) {
                library_->snd_pcm_hw_params_copy(params.get(), space.get());
                unsigned min_rate = 0;
                unsigned max_rate = 0;
                int direction = 0;
                if (library_->snd_pcm_hw_params_set_channels(handle, params.get(), channels) < 0 ||
                    library_->snd_pcm_hw_params_set_format(handle, params.get(),
                                                           alsa_format_of(encoding)) < 0 ||
                    library_->snd_pcm_hw_params_get_rate_min(params.get(), &min_rate, &direction) <
                        0 ||
                    library_->snd_pcm_hw_params_get_rate_max(params.get(), &max_rate, &direction) <
                        0) {
                    continue;
                }
                min_rate = std::max(min_rate, 1U);
                max_rate = std::min(max_rate, MAX_OFFERED_RATE);
                if (min_rate <= max_rate) {
                    ranges.push_back(
                        {static_cast<std::uint16_t>(channels), min_rate, max_rate, encoding});
                }
            }
        }
        return ranges;
    }

    Result<std::unique_ptr<OutputStream>, DeviceError> build_stream(
        const AudioDevice& device, const OutputConfig& config,
        std::unique_ptr<StreamFeed> feed) override {
        if (library_ == nullptr) {
            return fail(DeviceError::not_available());
        }
        const QuietStandardError quiet;  // the new thread waits for start() before anything
        auto stream = std::make_unique<AlsaStream>(*library_, std::move(feed));
        // A stream that fails to build is stopped by its destructor.
        TRY(stream->build(device, config));
        return std::unique_ptr<OutputStream>(std::move(stream));
    }

  private:
    // A hint's field as a string; the library's copy is freed.
    std::string take_hint(const void* hint, const char* field) const {
        char* value = library_->snd_device_name_get_hint(hint, field);
        if (value == nullptr) {
            return {};
        }
        std::string text(value);
        std::free(value);  // NOLINT(cppcoreguidelines-no-malloc): the library's allocation
        return text;
    }

    const AlsaLibrary* library_;
};

// ALSA's JACK plugin connects to a JACK server, and libjack starts one (a jackd that
// outlives the program) when none runs unless told not to; some builds of the plugin do not
// tell it. Probing the devices must start nothing, so JACK_NO_START_SERVER is set before the
// first device is opened, once for the process; a value the environment already has stays.
void keep_jack_servers_from_starting() {
    static const bool once = [] {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the host is made before any output thread
        return setenv("JACK_NO_START_SERVER", "1", 0) == 0;
    }();
    static_cast<void>(once);
}

}  // namespace

std::unique_ptr<AudioHost> make_alsa_audio_host(const AlsaLibrary* library) {
    keep_jack_servers_from_starting();
    return std::make_unique<AlsaAudioHost>(library);
}
