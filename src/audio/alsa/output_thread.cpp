#include "audio/alsa/output_thread.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <span>

#include "audio/alsa/rest.hpp"

namespace {

// When the frames from `back` frames before the one written next are heard, and the delay
// each hit is held to.
RenderTiming timing_of(const Playback& playback, const DeviceReading& reading, std::uint64_t back) {
    return {.first_frame_heard = heard_at(reading, back, playback.sample_rate),
            .key_to_sound = constant_delay(reading, playback.clock, playback.rewinds)};
}

// Takes the queue back to the first frame the device cannot have taken yet (the safeguard
// beyond its pointer), and has the feed rewrite those frames into the chunk with the waiting
// voices at their due frames. Returns how many frames are to be written again, 0 when none
// (the queue is as it was), or the failure's code. Where nothing could be taken back (a
// device stopped, or one that refused) the voices start in the next render.
snd_pcm_sframes_t rewrite_queue(Playback& playback, const DeviceReading& reading) {
    const AlsaLibrary& alsa = playback.alsa;
    snd_pcm_t* pcm = playback.pcm.get();
    const std::uint64_t frames = std::min<std::uint64_t>(
        frames_to_rewind(reading, playback.clock), playback.chunk.size() / playback.frame_bytes);
    const snd_pcm_sframes_t back = frames == 0 ? 0 : alsa.snd_pcm_rewind(pcm, frames);
    if (back <= 0) {
        playback.start_waiting = true;
        return back;
    }
    const auto taken_back = static_cast<std::uint64_t>(back);
    const std::span<std::byte> recent(playback.chunk.data(), taken_back * playback.frame_bytes);
    if (playback.feed->place(recent, timing_of(playback, reading, taken_back))) {
        return back;
    }
    // No voice is due inside it: the queue goes forward again as it was.
    const snd_pcm_sframes_t forward = alsa.snd_pcm_forward(pcm, taken_back);
    return forward < 0 ? forward : 0;
}

// Fills the device buffer as the device plays, resting it after a silent pause, until
// stopped or a device call fails; returns the failure's code, or 0 when stopped. Each render
// is timed by where the device is. A voice wakes the thread, which writes it into the queue
// where the device lets the queue be taken back; elsewhere, or where that fails, it starts
// in the next render at its due frame.
int play(Playback& playback) {
    const AlsaLibrary& alsa = playback.alsa;
    snd_pcm_t* pcm = playback.pcm.get();
    const snd_pcm_uframes_t chunk_frames = playback.chunk.size() / playback.frame_bytes;
    std::size_t pending_offset = 0;  // rendered bytes not yet taken by the device
    std::size_t pending_bytes = 0;
    DeviceReading reading;
    bool first_write = true;
    while (!playback.stopping.load(std::memory_order_relaxed)) {
        if (pending_bytes == 0 && playback.rest->due(*playback.feed)) {
            if (const int failure = rest(playback); failure < 0) {
                return failure;
            }
            // The voice that ended the rest goes into what the pause left queued.
            playback.voice_signalled = true;
            continue;
        }
        if (pending_bytes == 0) {
            int failure = read_device(playback, reading);
            if (failure == 0 && !playback.voice_signalled) {
                failure = wait_for_room(playback, 0);
            }
            if (failure < 0) {
                if (!recover(playback, failure)) {
                    return failure;
                }
                continue;
            }
            take_reading(playback.clock, reading, playback.rewinds);
            // A device that cannot take its queue back (rewindable 0: the plugins that feed
            // a server, a driver that forbids it) never lets more than the safeguard go.
            if (!playback.rewinds && reading.rewindable > playback.clock.guard_frames) {
                // A voice that waits behind the queue from before is written into it now.
                playback.rewinds = true;
                playback.voice_signalled = true;
            }
            if (playback.voice_signalled) {
                playback.voice_signalled = false;
                // Where nothing rewinds, every render starts the voices at their due frames.
                const snd_pcm_sframes_t rewritten =
                    playback.rewinds ? rewrite_queue(playback, reading) : 0;
                if (rewritten < 0) {
                    if (!recover(playback, static_cast<int>(rewritten))) {
                        return static_cast<int>(rewritten);
                    }
                    continue;
                }
                pending_offset = 0;
                pending_bytes = static_cast<std::size_t>(rewritten) * playback.frame_bytes;
                if (pending_bytes != 0) {
                    continue;  // written below, before anything else
                }
            }
            if (reading.avail < playback.period_frames) {
                if (const int waited = wait_for_room(playback, WAIT_TIMEOUT_MS);
                    waited < 0 && !recover(playback, waited)) {
                    return waited;
                }
                continue;
            }
            // The first write is one period: the device then tells whether it lets its queue be
            // taken back before a hit could be put behind a whole buffer.
            const snd_pcm_uframes_t frames =
                std::min({static_cast<snd_pcm_uframes_t>(reading.avail), chunk_frames,
                          first_write ? playback.period_frames : chunk_frames});
            first_write = false;
            pending_offset = 0;
            pending_bytes = frames * playback.frame_bytes;
            const std::span<std::byte> buffer(playback.chunk.data(), pending_bytes);
            const RenderTiming timing = timing_of(playback, reading, 0);
            // Where voices are written into the queue, one that comes now is due before the
            // end of the queue: it waits to be written there, not behind it.
            if (playback.rewinds && !playback.start_waiting &&
                timing.first_frame_heard > std::chrono::steady_clock::now() + timing.key_to_sound) {
                playback.feed->render_holding(buffer);
            } else {
                playback.feed->render(buffer, timing);
            }
            playback.start_waiting = false;
        }
        const snd_pcm_sframes_t written = alsa.snd_pcm_writei(
            pcm, playback.chunk.data() + pending_offset, pending_bytes / playback.frame_bytes);
        if (written < 0) {
            if (written == -EAGAIN) {
                if (const int waited = wait_for_room(playback, WAIT_TIMEOUT_MS);
                    waited < 0 && !recover(playback, waited)) {
                    return waited;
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
