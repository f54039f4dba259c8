// The mixing core: clips become voices in the output's format, pass from the main thread
// to the output thread through a lock-free queue, and are summed into device buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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
// Rendering and placing allocate nothing and neither lock nor call the system themselves,
// but they do free each voice that ends, as its owner: that goes through the allocator,
// which may lock.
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

    // What a render does with the voices waiting in the queue: starts them, or leaves them
    // waiting for place_waiting, for a stream that is about to place them.
    enum class Waiting : std::uint8_t { Start, Leave };

    // Fills every sample of `buffer`, a whole number of frames of interleaved samples in
    // `encoding`, with the sum of the active voices.
    void render(std::span<std::byte> buffer, SampleEncoding encoding,
                Waiting waiting = Waiting::Start);

    // Starts the voices waiting in the queue inside sound already rendered: `recent` is the
    // last recent.size() bytes rendered, whole frames in `encoding`, which the device has not
    // taken yet. The waiting voices are added to those frames' sums from the first of them
    // on and `recent` is written anew; they then go on in the following renders. The result
    // is sample for sample the mix that rendering them from that frame would have given.
    // False, with `recent` untouched, when no voice waits, when the last render ended inside
    // a frame, or when `recent` reaches further back than the frames the mixer was made to
    // keep or than everything rendered so far.
    bool place_waiting(std::span<std::byte> recent, SampleEncoding encoding);

  private:
    friend Mixer make_mixer(std::uint16_t channels, std::uint32_t sample_rate,
                            std::size_t rewritable_frames);
    OutputMixer(std::shared_ptr<MixerInput> input, std::size_t rewritable_frames);

    template <class Emit>
    void render_samples(std::size_t count, Waiting waiting, Emit emit);
    void take_waiting_voices();
    void append_active(ClipVoice* first);
    void mix_active_voices(float* sums, std::size_t count);
    void remember(std::span<const float> sums);
    void release();

    std::shared_ptr<MixerInput> input_;
    ClipVoice* first_ = nullptr;  // active voices in order of arrival
    ClipVoice* last_ = nullptr;
    std::uint16_t channel_ = 0;  // position of the next output sample within its frame
    // The sums of the last samples rendered, a ring: history_[history_end_] is the oldest
    // once the ring is full. Sized when the mixer is made; rendering only writes into it.
    std::vector<float> history_;
    std::size_t history_end_ = 0;
    std::size_t history_filled_ = 0;
};

struct Mixer {
    std::shared_ptr<MixerInput> input;
    OutputMixer output;
};

// `rewritable_frames`: how many of the last frames rendered the output side keeps, so that
// place_waiting can start voices inside them; 0 for a device that cannot replace sound it
// was given.
Mixer make_mixer(std::uint16_t channels, std::uint32_t sample_rate,
                 std::size_t rewritable_frames = 0);
