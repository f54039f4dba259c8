// The mixing core: clips become voices in the output's format, pass from the main thread
// to the output thread through a lock-free queue, and are summed into device buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "sound/sound_clip.hpp"

// The sample type of a device buffer, in this order.
enum class SampleEncoding : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

// Bytes one sample takes in a buffer of this encoding (24-bit samples sit in 32-bit words).
std::size_t bytes_per_sample(SampleEncoding encoding);

// The main thread's side of a mixer. Never changes once made.
class MixerInput {
public:
    // Makes a voice playing `clip` at `gain` and hands it to the output thread; returns at
    // once. When the output side is gone the voice is freed here, silently.
    void add(const SoundClip& clip, float gain);

    std::uint16_t channels() const;
    std::uint32_t sample_rate() const;
    // (private state: filled in by the mixer's implementation)
};

// The output thread's side of a mixer. Movable, so it can be handed to the output thread.
class OutputMixer {
public:
    // Fills every sample of `buffer`, a whole number of frames of interleaved samples in
    // `encoding`, with the sum of the active voices.
    void render(std::span<std::byte> buffer, SampleEncoding encoding);
    // (private state: filled in by the mixer's implementation)
};

struct Mixer {
    std::shared_ptr<MixerInput> input;
    OutputMixer output;
};

Mixer make_mixer(std::uint16_t channels, std::uint32_t sample_rate);
