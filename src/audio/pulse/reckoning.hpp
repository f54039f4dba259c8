// What the PulseAudio stream works out from figures alone: the buffer it asks for, how far
// back it may rewrite, and what the server's answers about its speaker come to.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "audio/device_format.hpp"
#include "audio/speaker_clock.hpp"

// A rewrite starts this far beyond the last frame the sink can take before it arrives, in
// microseconds: the rewrite's trip to the server, and an output thread held up a little
// between the answer and the write.
inline constexpr std::uint64_t REWRITE_GUARD_USEC = 1'000;
// From a key to the server's answer about its speaker, which placing its hit waits for.
inline constexpr std::uint64_t ANSWER_ALLOWANCE_USEC = 1'000;

// The buffer asked of the server for a fixed buffer of `buffer_frames`, or one the server
// chooses entirely when there is none (the device's default buffer size).
pa_buffer_attr playback_buffer(std::optional<std::uint32_t> buffer_frames, std::size_t frame_bytes);

// How far back from the last frame written a voice may be placed: the history the feed keeps.
std::uint32_t rewritable_frames(const OutputConfig& config);

// The frames a duration in microseconds spans at `rate`.
std::uint64_t frames_in(std::uint64_t usec, std::uint32_t rate);

// The smallest delay from a key to its sound that every hit can be held to on this sink:
// the question about the speaker is answered, and the hit lands beyond what the sink may
// take meanwhile, which is at most its share ahead of what it plays.
std::chrono::nanoseconds constant_delay(const pa_timing_info& timing);

// The server's wall-clock stamp on an answer.
WallTime wall_time_of(const timeval& stamp);

// What the server had taken from the queue for its sink when it answered, in frames of
// `frame_bytes`; empty when the answer has no valid position.
std::optional<std::uint64_t> frames_taken(const pa_timing_info& timing, std::size_t frame_bytes);

// An answer's figures in frames of `frame_bytes` at `rate`, as of `answered` on the steady
// clock; empty when the answer has no valid position.
std::optional<SpeakerAnswer> speaker_answer(const pa_timing_info& timing, std::size_t frame_bytes,
                                            std::uint32_t rate, Instant answered);
