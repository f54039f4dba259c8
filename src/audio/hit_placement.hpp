// Where a voice starts in sound a stream has already queued: just ahead of what the
// speaker plays, and never inside what the server has already taken from the queue.
#pragma once

#include <cstdint>

// A stream's queue, in frames counted from the stream's start.
struct QueuePosition {
    std::uint64_t written = 0;  // everything the program has written
    std::uint64_t taken = 0;    // what the server has taken from the queue for its device
    std::uint64_t playing = 0;  // the frame the speaker plays now, by the server's clock
};

// How far ahead of each a voice starts, in frames.
struct PlacementRule {
    // Time for the rewrite to reach the server and be mixed, and for the speaker's clock to
    // be read with the jitter it has.
    std::uint64_t ahead_of_playing = 0;
    // The server takes from the queue in steps; a rewrite must land beyond the next one.
    std::uint64_t ahead_of_taken = 0;
};

// How many of the last frames written to rewrite so that a voice starts at the later of
// playing + ahead_of_playing and taken + ahead_of_taken; at most `reach`. Zero when that
// frame has not been written yet (the queue has run short): the voice is then appended.
std::uint64_t frames_to_rewrite(const QueuePosition& queue, const PlacementRule& rule,
                                std::uint64_t reach);
