// StreamFeed: what an output stream asks of the program's side, and when. AudioOutput makes
// one per stream and hands it to AudioHost::build_stream; the stream owns it from then on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "mixer/render_timing.hpp"

struct DeviceError;

// Threads. render(), render_holding() and place() run on the stream's output thread, one
// call at a time. fail() runs once, on a thread of the stream's own, never while one of them
// runs, and nothing renders after it. keep_history() runs on the thread that builds the
// stream, never while a render runs. silent_frames() runs on any thread while the feed
// exists. The stream destroys the feed when it stops or after a fault, on one of those
// threads.
//
// Real time: render(), render_holding(), place() and silent_frames() never wait: they take
// no lock, allocate and free nothing and make no system call, so a real-time thread may call
// them. fail() is not for such a thread: it writes a line.
class StreamFeed {
  public:
    StreamFeed() = default;
    StreamFeed(const StreamFeed&) = delete;
    StreamFeed& operator=(const StreamFeed&) = delete;
    virtual ~StreamFeed() = default;

    // Fills `buffer` (whole frames, the config's encoding). With a timing, each waiting voice
    // starts at its due frame inside the buffer, at the buffer's first frame when that has
    // passed (counted late), or stays waiting when it is due after the buffer. Without one
    // (a host that cannot tell), waiting voices start at the buffer's first frame.
    virtual void render(std::span<std::byte> buffer, std::optional<RenderTiming> timing) = 0;

    // Playback failed: called at most once; the stream renders no more after it.
    virtual void fail(const DeviceError& fault) = 0;

    // For a stream that rewrites sound it has queued and the device has not taken. Asks the
    // feed to keep the last `frames` frames it renders, so that place() can rewrite them.
    // False when this feed cannot place (this default): the stream then never calls place().
    // A stream that never places never asks, and the feed keeps no history.
    virtual bool keep_history(std::size_t /*frames*/) { return false; }

    // Renders as render() does, but every waiting voice stays waiting: what the stream renders
    // while it is about to place them, so that its device's request does not put them behind
    // the queue first. A feed that cannot place renders as render() does (this default).
    virtual void render_holding(std::span<std::byte> buffer) { render(buffer, std::nullopt); }

    // Rewrites queued sound so that the waiting voices start at their due frames in it:
    // `recent` has room for the last recent.size() bytes rendered (whole frames, at most the
    // history kept), from the first frame the stream can still change, and `timing` says when
    // that frame is heard. Each voice due up to the end of `recent` starts at its due frame
    // there (at its first frame, counted late, when that has passed), and `recent` is filled
    // with those frames anew; true then. False, with `recent` untouched, when no voice is due
    // inside it: those waiting stay waiting for a later render.
    virtual bool place(std::span<std::byte> /*recent*/, const RenderTiming& /*timing*/) {
        return false;
    }

    // How many frames have been rendered since the feed last had a voice to play (all of
    // them, before the first); 0 while a voice sounds, waits to start or is on its way to
    // the feed. A stream rests once this reaches its config's pause (stream_rest.hpp). This
    // default has no silence to tell: its stream never rests.
    virtual std::uint64_t silent_frames() const { return 0; }
};
