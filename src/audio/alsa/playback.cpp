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
