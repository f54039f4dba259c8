// What an ALSA stream's output thread works with, shared with the stream, and the waits and
// recoveries every part of the thread uses.
#pragma once

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/alsa/device_clock.hpp"
#include "audio/alsa/pcm.hpp"
#include "audio/stream_feed.hpp"
#include "audio/stream_rest.hpp"
#include "audio/wake_signal_posix.hpp"

// How long the output thread waits in ALSA before it looks at the stop flag again: a
// device that stopped answering still lets the stream close.
inline constexpr int WAIT_TIMEOUT_MS = 50;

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
    std::vector<std::byte> chunk;  // one render's worth of samples, or one rewrite's
    // Output thread only, once launched.
    std::unique_ptr<StreamFeed> feed;
    std::optional<StreamRest> rest;
    // The wake signal's descriptor, then the device's, and what the device asks them to be
    // watched for when it is waited for room.
    std::vector<pollfd> device_polls;
    std::vector<short> device_events;
    StatusHandle status{nullptr, StatusFree{&alsa}};  // the device's status, read in place
    ClockRule clock;
    // The feed keeps a history, so that hits can be written into the queue where the device
    // lets it be taken back: it has let it (rewinds), and a voice's wake is not yet answered
    // (voice_signalled). A voice that could not be written into the queue starts in the next
    // render (start_waiting).
    bool can_place = false;
    bool rewinds = false;
    bool voice_signalled = false;
    bool start_waiting = false;

    // The main thread's signals to the output thread: a voice, or the stop.
    WakeSignal wake;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;  // guarded by mutex
    bool ended = false;    // guarded by mutex: the device is closed and the thread done
};

// Reads where the device is; the failure's code, or 0.
int read_device(Playback& playback, DeviceReading& reading);

// Recovers from a failed call; false when the failure is a playback fault.
bool recover(Playback& playback, int code);

// Waits for the main thread's signal (a voice, or the stop) for at most `timeout_ms` (-1:
// for ever), or for the device to go away; returns the failure's code, 1 when signalled, or
// 0. The device's descriptors are watched for errors only, and only when `watch_device`: a
// device that reports one without being gone is not watched again.
int wait_for_signal(Playback& playback, int timeout_ms, bool watch_device);

// Waits until the device has room for a period, a voice is signalled (voice_signalled), or
// `timeout_ms` have passed; 0 only looks for a signal. Returns the failure's code, or 0.
int wait_for_room(Playback& playback, int timeout_ms);
