#include "audio/alsa/playback.hpp"

#include <cerrno>
#include <chrono>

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

int wait_for_signal(Playback& playback, int timeout_ms, bool watch_device) {
    const AlsaLibrary& alsa = playback.alsa;
    std::vector<pollfd>& polls = playback.device_polls;
    polls.front() = {.fd = playback.wake.descriptor(), .events = POLLIN, .revents = 0};
    for (std::size_t index = 1; index < polls.size(); ++index) {
        polls[index].events = 0;  // errors and hang-ups only
    }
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

namespace {

// How far a status' timestamp may be from now before it is taken for another clock's (a
// plugin that keeps none reports zero): the device is then where it says at the reading.
constexpr auto TIMESTAMP_TRUSTED_WITHIN = std::chrono::seconds(1);

std::uint64_t frames_of(snd_pcm_sframes_t frames) {
    return frames > 0 ? static_cast<std::uint64_t>(frames) : 0;
}

// The failure a device reports on its descriptors, by its state.
int failure_of_state(snd_pcm_state_t state) {
    switch (state) {
        case SND_PCM_STATE_XRUN:
            return -EPIPE;
        case SND_PCM_STATE_SUSPENDED:
            return -ESTRPIPE;
        case SND_PCM_STATE_DISCONNECTED:
            return -ENODEV;
        default:
            return -EIO;
    }
}

}  // namespace

int read_device(Playback& playback, DeviceReading& reading) {
    const AlsaLibrary& alsa = playback.alsa;
    snd_pcm_t* pcm = playback.pcm.get();
    // The pointer first: a run-dry or lost device says so here.
    if (const snd_pcm_sframes_t avail = alsa.snd_pcm_avail_update(pcm); avail < 0) {
        return static_cast<int>(avail);
    }
    const Instant now = std::chrono::steady_clock::now();
    snd_pcm_status_t* status = playback.status.get();
    if (const int code = alsa.snd_pcm_status(pcm, status); code < 0) {
        return code;
    }
    snd_htimestamp_t stamp{};
    alsa.snd_pcm_status_get_htstamp(status, &stamp);
    const Instant stamped{std::chrono::seconds(stamp.tv_sec) +
                          std::chrono::nanoseconds(stamp.tv_nsec)};
    const bool running = alsa.snd_pcm_status_get_state(status) == SND_PCM_STATE_RUNNING;
    // A device that is not running plays what it is given from the moment it starts.
    reading.at = running && stamped - now < TIMESTAMP_TRUSTED_WITHIN &&
                         now - stamped < TIMESTAMP_TRUSTED_WITHIN
                     ? stamped
                     : now;
    reading.delay = running ? frames_of(alsa.snd_pcm_status_get_delay(status)) : 0;
    reading.avail =
        frames_of(static_cast<snd_pcm_sframes_t>(alsa.snd_pcm_status_get_avail(status)));
    reading.rewindable =
        running && playback.can_place ? frames_of(alsa.snd_pcm_rewindable(pcm)) : 0;
    return 0;
}

int wait_for_room(Playback& playback, int timeout_ms) {
    const AlsaLibrary& alsa = playback.alsa;
    std::vector<pollfd>& polls = playback.device_polls;
    polls.front() = {.fd = playback.wake.descriptor(), .events = POLLIN, .revents = 0};
    for (std::size_t index = 1; index < polls.size(); ++index) {
        polls[index].events = playback.device_events[index];
        polls[index].revents = 0;
    }
    const nfds_t watched = timeout_ms == 0 ? 1 : polls.size();
    const int ready = ::poll(polls.data(), watched, timeout_ms);
    if (ready < 0) {
        return errno == EINTR ? 0 : -errno;
    }
    if ((polls.front().revents & POLLIN) != 0) {
        playback.wake.drain();
        playback.voice_signalled = true;
    }
    if (ready == 0 || watched == 1) {
        return 0;
    }
    unsigned short revents = 0;
    if (const int code = alsa.snd_pcm_poll_descriptors_revents(
            playback.pcm.get(), polls.data() + 1, static_cast<unsigned>(polls.size() - 1),
            &revents);
        code < 0) {
        return code;
    }
    if ((revents & (POLLERR | POLLNVAL)) != 0) {
        return failure_of_state(alsa.snd_pcm_state(playback.pcm.get()));
    }
    return 0;
}
