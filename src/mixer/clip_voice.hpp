// ClipVoice: one playing instance of a clip, read at a gain and converted on the fly to the
// output's sample rate (linear interpolation) and channel count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/instant.hpp"
#include "mixer/voice_queue.hpp"
#include "sound/sound_clip.hpp"

class ClipVoice : public VoiceLink {
  public:
    // Shares the clip's samples; reads from the clip's own position. `key_read_at`: when the
    // key that plays it was read, which times its start; empty for a voice due at once.
    ClipVoice(const SoundClip& clip, float gain, std::uint16_t channels, std::uint32_t sample_rate,
              std::optional<Instant> key_read_at = std::nullopt);

    // Adds the voice's next `count` samples, interleaved in the output's format, to
    // sums[0 .. count). Returns how many it had: fewer than `count` means it has ended.
    std::size_t mix_into(float* sums, std::size_t count);

    ClipVoice* next_voice() const { return static_cast<ClipVoice*>(next); }
    std::optional<Instant> key_read_at() const { return key_read_at_; }

  private:
    // How input channels land on output channels; picks a mixing loop.
    enum class Shape : std::uint8_t { SameLayout, MonoSpread, FirstOnly, FirstTwo, FirstN };

    bool mix_one(float& sum);
    float converted(std::uint16_t input_channel) const;
    void advance_frame();
    void step(std::uint64_t& frame, std::uint64_t& phase) const;

    std::size_t mix_frames(float* sums, std::size_t frames);
    std::size_t mix_same_layout(float* sums, std::size_t frames);
    template <int COPIED, bool SPREAD>
    std::size_t mix_mapped(float* sums, std::size_t frames);
    template <int COPIED, bool SPREAD>
    std::size_t mix_same_rate_mapped(float* sums, std::size_t frames);
    template <int COPIED, bool SPREAD>
    std::size_t mix_resampled(float* sums, std::size_t frames);
    std::size_t mix_resampled_stereo(float* sums, std::size_t frames);

    SoundClip clip_;
    std::optional<Instant> key_read_at_;
    // The clip's whole frames from its read position. A span, so that a checked build of the
    // standard library catches any frame formed past the end.
    std::span<const float> samples_;
    std::uint64_t frame_count_ = 0;
    float gain_;
    std::uint16_t input_channels_;
    std::uint16_t output_channels_;
    std::uint16_t copied_channels_;  // the input channels that reach the output
    Shape shape_ = Shape::SameLayout;
    bool resampling_ = false;

    // Clip rate : output rate in lowest terms, f : t, with f split into whole and fraction.
    std::uint32_t from_step_ = 1;
    std::uint32_t to_step_ = 1;
    std::uint32_t whole_step_ = 1;
    std::uint32_t fraction_step_ = 0;

    // Output frame j lies at input frame frame_ = floor(j f / t) plus phase_ / t, phase_ =
    // (j f) mod t; kept incrementally so that long clips cannot overflow j f.
    std::uint64_t frame_ = 0;
    std::uint64_t phase_ = 0;
    std::uint16_t channel_ = 0;  // next output channel within the frame
};
