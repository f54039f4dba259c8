#include "audio/alsa/rest.hpp"

#include <algorithm>

namespace {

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

}  // namespace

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
