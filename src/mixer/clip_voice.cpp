#include "mixer/clip_voice.hpp"

#include <algorithm>
#include <numeric>

namespace {

constexpr std::uint16_t NO_INPUT = 0xFFFF;

// The phase as a float weight, through a signed integer, which converts in one instruction;
// the phase is below 2^33.
inline float phase_weight(std::uint64_t phase) {
    return static_cast<float>(static_cast<std::int64_t>(phase));
}

// The value `weight` / `to` of the way from input sample a to b.
inline float interpolate(float a, float b, float weight, float to) {
    return a + ((b - a) * weight) / to;
}

}  // namespace

// One output frame on: the input position moves f / t frames, the carry of the phase taken
// without a branch, since it comes irregularly.
inline void ClipVoice::step(std::uint64_t& frame, std::uint64_t& phase) const {
    frame += whole_step_;
    phase += fraction_step_;
    const std::uint64_t carry = phase >= to_step_ ? 1 : 0;
    phase -= to_step_ & (0 - carry);
    frame += carry;
}

ClipVoice::ClipVoice(const SoundClip& clip, float gain, std::uint16_t channels,
                     std::uint32_t sample_rate, std::optional<Instant> key_read_at)
    : clip_(clip),
      key_read_at_(key_read_at),
      gain_(gain),
      input_channels_(clip.channels),
      output_channels_(channels),
      copied_channels_(std::min(clip.channels, channels)) {
    // A clip or output without channels or rate cannot play: such a voice ends at once.
    if (clip_.samples == nullptr || clip_.channels == 0 || clip_.sample_rate == 0 ||
        channels == 0 || sample_rate == 0 || clip_.position >= clip_.sample_count) {
        return;
    }
    frame_count_ = (clip_.sample_count - clip_.position) / clip_.channels;
    samples_ =
        std::span<const float>(clip_.samples.get() + clip_.position, frame_count_ * clip_.channels);

    if (input_channels_ == output_channels_) {
        shape_ = Shape::SameLayout;
    } else if (input_channels_ == 1) {
        shape_ = Shape::MonoSpread;
    } else if (copied_channels_ == 1) {
        shape_ = Shape::FirstOnly;
    } else if (copied_channels_ == 2) {
        shape_ = Shape::FirstTwo;
    } else {
        shape_ = Shape::FirstN;
    }

    if (clip_.sample_rate != sample_rate) {
        const std::uint32_t divisor = std::gcd(clip_.sample_rate, sample_rate);
        resampling_ = true;
        from_step_ = clip_.sample_rate / divisor;
        to_step_ = sample_rate / divisor;
        whole_step_ = from_step_ / to_step_;
        fraction_step_ = from_step_ % to_step_;
    }
}

// Output channel k takes input channel k; a mono clip also feeds channel 1; the rest are
// silent and input channels beyond the output's are dropped.
float ClipVoice::converted(std::uint16_t input_channel) const {
    const std::span<const float> current = samples_.subspan(frame_ * input_channels_);
    const float a = current[input_channel] * gain_;
    if (!resampling_ || frame_ + 1 >= frame_count_) {
        return a;  // equal rates, or the last input frame, passed unchanged
    }
    const float b = current[input_channels_ + input_channel] * gain_;
    return interpolate(a, b, phase_weight(phase_), static_cast<float>(to_step_));
}

void ClipVoice::advance_frame() {
    if (!resampling_) {
        ++frame_;
        return;
    }
    if (frame_ + 1 >= frame_count_) {
        frame_ = frame_count_;  // the last input frame went out unchanged: the voice ends
        return;
    }
    step(frame_, phase_);
}

bool ClipVoice::mix_one(float& sum) {
    if (frame_ >= frame_count_) {
        return false;
    }
    std::uint16_t input = NO_INPUT;
    if (channel_ < copied_channels_) {
        input = channel_;
    } else if (channel_ == 1 && input_channels_ == 1) {
        input = 0;
    }
    if (input != NO_INPUT) {
        sum += converted(input);
    }
    if (++channel_ == output_channels_) {
        channel_ = 0;
        advance_frame();
    }
    return true;
}

std::size_t ClipVoice::mix_into(float* sums, std::size_t count) {
    if (frame_ >= frame_count_) {
        return 0;  // also every voice that could never play, such as one for zero channels
    }
    std::size_t done = 0;
    // A frame split by the end of the previous buffer is finished sample by sample.
    for (; channel_ != 0 && done < count; ++done) {
        if (!mix_one(sums[done])) {
            return done;
        }
    }
    const std::size_t frames = (count - done) / output_channels_;
    const std::size_t mixed = mix_frames(sums + done, frames);
    done += mixed * output_channels_;
    if (mixed < frames) {
        return done;
    }
    for (; done < count; ++done) {
        if (!mix_one(sums[done])) {
            return done;
        }
    }
    return done;
}

std::size_t ClipVoice::mix_frames(float* sums, std::size_t frames) {
    switch (shape_) {
        case Shape::SameLayout:
            if (!resampling_) {
                return mix_same_layout(sums, frames);
            }
            if (input_channels_ == 1) {
                return mix_resampled<1, false>(sums, frames);
            }
            if (input_channels_ == 2) {
                return mix_resampled_stereo(sums, frames);
            }
            return mix_resampled<0, false>(sums, frames);
        case Shape::MonoSpread:
            return mix_mapped<1, true>(sums, frames);
        case Shape::FirstOnly:
            return mix_mapped<1, false>(sums, frames);
        case Shape::FirstTwo:
            return mix_mapped<2, false>(sums, frames);
        case Shape::FirstN:
            return mix_mapped<0, false>(sums, frames);
    }
    return 0;
}

// Equal rates and layouts: the samples in a row, with nothing to map.
std::size_t ClipVoice::mix_same_layout(float* sums, std::size_t frames) {
    const std::size_t todo = std::min<std::uint64_t>(frames, frame_count_ - frame_);
    const float* const source = samples_.subspan(frame_ * input_channels_).data();
    const std::size_t samples = todo * output_channels_;
    const float gain = gain_;  // a local: `sums` could alias the member
    for (std::size_t k = 0; k < samples; ++k) {
        sums[k] += source[k] * gain;
    }
    frame_ += todo;
    return todo;
}

template <int COPIED, bool SPREAD>
std::size_t ClipVoice::mix_mapped(float* sums, std::size_t frames) {
    return resampling_ ? mix_resampled<COPIED, SPREAD>(sums, frames)
                       : mix_same_rate_mapped<COPIED, SPREAD>(sums, frames);
}

// COPIED: the number of input channels that reach the output, or 0 for "as many as
// copied_channels_". SPREAD: a mono clip also sounds on output channel 1. Silent output
// channels are skipped: a sum, starting at +0.0, is unchanged by adding 0.0.
template <int COPIED, bool SPREAD>
std::size_t ClipVoice::mix_same_rate_mapped(float* sums, std::size_t frames) {
    const std::size_t todo = std::min<std::uint64_t>(frames, frame_count_ - frame_);
    const std::size_t copied = COPIED == 0 ? copied_channels_ : COPIED;
    const std::size_t input_step = input_channels_;
    const std::size_t output_step = output_channels_;
    const float gain = gain_;  // a local: `sums` could alias the member
    const float* source = samples_.subspan(frame_ * input_step).data();
    for (std::size_t f = 0; f < todo; ++f) {
        for (std::size_t i = 0; i < copied; ++i) {
            sums[i] += source[i] * gain;
        }
        if constexpr (SPREAD) {
            sums[1] += source[0] * gain;
        }
        source += input_step;
        sums += output_step;
    }
    frame_ += todo;
    return todo;
}

template <int COPIED, bool SPREAD>
std::size_t ClipVoice::mix_resampled(float* sums, std::size_t frames) {
    // The state lives in locals: a store into `sums` could alias a float member and force
    // reloads on every sample.
    const std::size_t copied = COPIED == 0 ? copied_channels_ : COPIED;
    const std::size_t input_step = input_channels_;
    const std::size_t output_step = output_channels_;
    const float gain = gain_;
    const float to = static_cast<float>(to_step_);
    const std::span<const float> samples = samples_;
    const std::uint64_t frame_count = frame_count_;
    std::uint64_t frame = frame_;
    std::uint64_t phase = phase_;
    std::size_t done = 0;
    for (; done < frames; ++done) {
        // The end is checked before the frame's position is formed: a step of two or more
        // frames can land beyond the block.
        if (frame + 1 >= frame_count) {
            if (frame < frame_count) {
                // No following input frame: the last one goes out unchanged, then the end.
                const float* const last = samples.subspan(frame * input_step).data();
                for (std::size_t i = 0; i < copied; ++i) {
                    sums[i] += last[i] * gain;
                }
                if constexpr (SPREAD) {
                    sums[1] += last[0] * gain;
                }
                frame = frame_count;
                ++done;
            }
            break;
        }
        const float* const current = samples.subspan(frame * input_step).data();
        const float r = phase_weight(phase);
        const float* const following = current + input_step;
        for (std::size_t i = 0; i < copied; ++i) {
            const float value = interpolate(current[i] * gain, following[i] * gain, r, to);
            sums[i] += value;
            if constexpr (SPREAD) {
                sums[1] += value;  // COPIED is 1 here: input channel 0
            }
        }
        step(frame, phase);
        sums += output_step;
    }
    frame_ = frame;
    phase_ = phase;
    return done;
}

// Stereo to stereo, the common case, two frames at a time: the four samples go through the
// same float operations side by side, which the compiler can do in vector registers,
// division included.
std::size_t ClipVoice::mix_resampled_stereo(float* sums, std::size_t frames) {
    const float gain = gain_;
    const float to = static_cast<float>(to_step_);
    const std::span<const float> samples = samples_;
    const std::uint64_t frame_count = frame_count_;
    std::uint64_t frame = frame_;
    std::uint64_t phase = phase_;
    std::size_t done = 0;
    // Each pair needs frame + 2 of the second frame, at most whole_step_ + 1 further on.
    while (done + 2 <= frames && frame + whole_step_ + 3 < frame_count) {
        const float* const first = samples.subspan(frame * 2).data();
        const float r0 = phase_weight(phase);
        step(frame, phase);
        const float* const second = samples.subspan(frame * 2).data();
        const float r1 = phase_weight(phase);
        step(frame, phase);

        const float a[4] = {first[0] * gain, first[1] * gain, second[0] * gain, second[1] * gain};
        const float b[4] = {first[2] * gain, first[3] * gain, second[2] * gain, second[3] * gain};
        const float r[4] = {r0, r0, r1, r1};
        for (std::size_t i = 0; i < 4; ++i) {
            sums[i] += interpolate(a[i], b[i], r[i], to);
        }
        sums += 4;
        done += 2;
    }
    frame_ = frame;
    phase_ = phase;
    return done + mix_resampled<2, false>(sums, frames - done);
}
