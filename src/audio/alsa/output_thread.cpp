#include "audio/alsa/output_thread.hpp"

#include <algorithm>
#include <cerrno>
#include <span>

#include "audio/alsa/rest.hpp"

namespace {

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

}  // namespace

void run_output_thread(const std::shared_ptr<Playback>& playback) {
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
