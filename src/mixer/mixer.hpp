// The mixing core: clips become voices in the output's format, pass from the main thread
// to the output thread through a lock-free queue, and are summed into device buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "mixer/sample_encoding.hpp"
#include "mixer/voice_queue.hpp"
#include "sound/sound_clip.hpp"

class OutputMixer;
struct Mixer;

// The main thread's side of a mixer. Never changes once made.
class MixerInput {
  public:
    // Normally made by make_mixer, which joins it to its OutputMixer. Voices added to an
    // input that never gets one wait until the input is freed, and are freed with it.
    MixerInput(std::uint16_t channels, std::uint32_t sample_rate);

    // Makes a voice playing `clip` at `gain` and hands it to the output thread; returns at
    // once. When the output side is gone the voice is freed here, silently.
    void add(const SoundClip& clip, float gain);

  private:
    friend class OutputMixer;

    std::uint16_t channels_;
    std::uint32_t sample_rate_;
    VoiceQueue queue_;
};

// The output thread's side of a mixer. Movable, so it can be handed to the output thread.
// Never locks, allocates or makes a system call while rendering.
class OutputMixer {
  public:
    // Joined to nothing: renders silence.
    OutputMixer() = default;
    OutputMixer(OutputMixer&& other) noexcept;
    OutputMixer& operator=(OutputMixer&& other) noexcept;
    OutputMixer(const OutputMixer&) = delete;
    OutputMixer& operator=(const OutputMixer&) = delete;
    // Frees every active voice and every voice still waiting; later adds free their voices.
    ~OutputMixer();

    // Fills every sample of `buffer`, a whole number of frames of interleaved samples in
    // `encoding`, with the sum of the active voices.
    void render(std::span<std::byte> buffer, SampleEncoding encoding);

  private:
    friend Mixer make_mixer(std::uint16_t channels, std::uint32_t sample_rate);
    explicit OutputMixer(std::shared_ptr<MixerInput> input);

    template <class Emit>
    void render_samples(std::size_t count, Emit emit);
    void take_waiting_voices();
    void mix_active_voices(float* sums, std::size_t count);
    void release();

    std::shared_ptr<MixerInput> input_;
    ClipVoice* first_ = nullptr;  // active voices in order of arrival
    ClipVoice* last_ = nullptr;
    std::uint16_t channel_ = 0;  // position of the next output sample within its frame
};

struct Mixer {
    std::shared_ptr<MixerInput> input;
    OutputMixer output;
};

Mixer make_mixer(std::uint16_t channels, std::uint32_t sample_rate);
