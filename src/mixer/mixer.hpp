// The mixing core: clips become voices in the output's format, pass from the main thread
// to the output thread through a lock-free queue, start at the frame their key's instant
// makes them due, are summed into device buffers, and go back to the main thread to be
// freed when they end.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/instant.hpp"
#include "mixer/render_timing.hpp"
#include "mixer/sample_encoding.hpp"
#include "mixer/voice_queue.hpp"
#include "sound/sound_clip.hpp"

class OutputMixer;
struct Mixer;

// The main thread's side of a mixer, and what both sides share: the queue of new voices,
// the queue of voices handed back, and the count of late starts. Its format never changes.
class MixerInput {
  public:
    // Normally made by make_mixer, which joins it to its OutputMixer. Voices added to an
    // input that never gets one wait until the input is freed, and are freed with it.
    MixerInput(std::uint16_t channels, std::uint32_t sample_rate);

    // Main thread. Frees the voices handed back, then makes a voice playing `clip` at `gain`
    // and hands it to the output thread; returns at once. `key_read_at` is when its key was
    // read: the voice is due the stream's constant delay after it. Without it the voice is
    // due at once. When the output side is gone the voice is freed here, silently.
    void add(const SoundClip& clip, float gain, std::optional<Instant> key_read_at = std::nullopt);
    // Main thread: frees every voice the output side has handed back (ended, or dropped with
    // it). Freeing goes through the allocator, which the output thread must not wait for.
    void free_ended();
    // Any thread: how many voices have started after their due frame, because the buffer
    // that frame was in had already been rendered (or could no longer be changed).
    std::uint64_t late_starts() const { return late_starts_.load(std::memory_order_relaxed); }

  private:
    friend class OutputMixer;

    std::uint16_t channels_;
    std::uint32_t sample_rate_;
    VoiceQueue queue_;  // to the output side
    VoiceQueue ended_;  // back from it; never closed
    std::atomic<std::uint64_t> late_starts_{0};
    // Voices added that have not ended: counted up before a voice is handed over, so that
    // whoever sees the count at 0 knows of no voice on its way.
    std::atomic<std::uint64_t> unended_{0};
    // The frames the output side has rendered since its last voice, written by it alone
    // after each render: see OutputMixer::silent_frames.
    std::atomic<std::uint64_t> silent_frames_{0};
};

// The output thread's side of a mixer. Movable, so it can be handed to the output thread.
// Rendering and placing neither allocate, nor free, nor lock, nor call the system: a voice
// that ends is handed back to the main thread through a lock-free queue.
class OutputMixer {
  public:
    // Joined to nothing: renders silence.
    OutputMixer() = default;
    OutputMixer(OutputMixer&& other) noexcept;
    OutputMixer& operator=(OutputMixer&& other) noexcept;
    OutputMixer(const OutputMixer&) = delete;
    OutputMixer& operator=(const OutputMixer&) = delete;
    // Hands every active voice and every voice still waiting back to the main thread
    // (freed here when the main thread's side is gone); later adds free their voices.
    ~OutputMixer();

    // Before the first render, on the thread that sets the stream up: keeps the sums of the
    // last `frames` frames rendered, so that place_waiting can start voices inside them.
    // Allocates. A mixer that is never asked keeps nothing.
    void keep_history(std::size_t frames);

    // Fills every sample of `buffer`, a whole number of frames of interleaved samples in
    // `encoding`, with the sum of the active voices. The voices waiting start inside it:
    // with a timing, each at its due frame (its key's instant plus timing.key_to_sound,
    // counted from timing.first_frame_heard and rounded to the nearest frame), at the first
    // frame when that has passed (counted late), or not yet when it lies beyond the buffer;
    // without one, all at the buffer's first frame start. Voices start in their order of
    // arrival: one due before a voice ahead of it starts with that voice (counted late).
    void render(std::span<std::byte> buffer, SampleEncoding encoding,
                std::optional<RenderTiming> timing = std::nullopt);
    // Renders as render() does but starts no waiting voice: what a stream renders while it
    // is about to place them, so that a request of its device does not put them behind the
    // queue first.
    void render_holding(std::span<std::byte> buffer, SampleEncoding encoding);

    // Starts the voices waiting inside sound already rendered: `recent` is the last
    // recent.size() bytes rendered, whole frames in `encoding`, which the device has not
    // taken yet, and `timing` says when its first frame is heard. Each voice due inside it
    // starts at its due frame, at its first frame when that has passed (counted late), and
    // `recent` is written anew; the voices then go on in the following renders. Voices due
    // after it stay waiting, and so does every voice behind them; as in a render, none
    // starts before a voice ahead of it. The result is sample for sample the mix that rendering
    // them from those frames would have given. False, with `recent` untouched, when no voice
    // started, when the last render ended inside a frame, or when `recent` reaches further back
    // than the history kept or than everything rendered so far.
    bool place_waiting(std::span<std::byte> recent, SampleEncoding encoding,
                       const RenderTiming& timing);

    // Any thread, lock-free: the frames rendered since the last voice ended (everything
    // rendered, before the first voice); 0 while a voice sounds, waits to start or is on its
    // way from the main thread. Counted in whole buffers: the one a voice ends in is not
    // silent. A mixer joined to nothing tells 0.
    std::uint64_t silent_frames() const;

  private:
    friend Mixer make_mixer(std::uint16_t channels, std::uint32_t sample_rate);
    explicit OutputMixer(std::shared_ptr<MixerInput> input);

    // When a waiting voice is due, in frames from a buffer's first frame start.
    struct Due {
        std::int64_t frame = 0;
        bool timed = false;  // false: due at once, so never late
    };

    // What a render does with the voices waiting.
    enum class Waiting : std::uint8_t { Start, Hold };

    void encode_rendered(std::span<std::byte> buffer, SampleEncoding encoding,
                         const std::optional<RenderTiming>& timing, Waiting waiting);
    template <class Emit>
    void render_samples(std::size_t count, const std::optional<RenderTiming>& timing,
                        Waiting waiting, Emit emit);
    void take_arrivals();
    Due due_of(const ClipVoice& voice, const std::optional<RenderTiming>& timing) const;
    ClipVoice* take_first_waiting(bool late);
    void append_active(ClipVoice* voice);
    void mix_active_voices(float* sums, std::size_t count);
    void remember(std::span<const float> sums);
    void hand_back(ClipVoice* voice);
    void hand_back_chain(ClipVoice* first);
    void release();

    std::shared_ptr<MixerInput> input_;
    ClipVoice* first_ = nullptr;  // active voices, in the order they started
    ClipVoice* last_ = nullptr;
    ClipVoice* waiting_ = nullptr;  // taken off the queue, not yet due, in order of arrival
    ClipVoice* last_waiting_ = nullptr;
    std::uint16_t channel_ = 0;          // position of the next output sample within its frame
    std::uint64_t frames_rendered_ = 0;  // frame starts rendered so far
    std::uint64_t last_start_ = 0;       // the frame the latest voice started at
    // The sums of the last samples rendered, a ring: history_[history_end_] is the oldest
    // once the ring is full. Sized by keep_history; rendering only writes into it.
    std::vector<float> history_;
    std::size_t history_end_ = 0;
    std::size_t history_filled_ = 0;
};

struct Mixer {
    std::shared_ptr<MixerInput> input;
    OutputMixer output;
};

Mixer make_mixer(std::uint16_t channels, std::uint32_t sample_rate);
