// The fast mixer against a plain sample-by-sample one on random clips, rates, layouts and
// buffer sizes: the bytes must agree exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <numeric>
#include <random>

#include "mixer/mixer.hpp"
#include "support/float_render.hpp"
#include "support/sample_clip.hpp"

namespace {

// One voice, one sample at a time, with j f computed directly.
class PlainVoice {
  public:
    // A clip that cannot play returns early with frames_ at 0, so the first call of next() reports
    // the end. The checks also keep the divisions below away from zero and the subtraction from
    // wrapping.
    PlainVoice(const SoundClip& clip, float gain, std::uint16_t channels, std::uint32_t rate)
        : clip_(clip), gain_(gain), out_channels_(channels) {
        if (clip.channels == 0 || clip.sample_rate == 0 || rate == 0 ||
            clip.position >= clip.sample_count) {
            return;
        }
        // Counts whole frames from the start position and drops a partial one: 7 stereo samples
        // read from position 2 leave 5, which is 2 frames.
        frames_ = (clip.sample_count - clip.position) / clip.channels;
        // Reduces the ratio of the rates: 44100 to 48000 has the divisor 300 and gives 147 to 160.
        // Equal rates always reduce to 1 and 1, which is how make_frame recognises them.
        const std::uint32_t g = std::gcd(clip.sample_rate, rate);
        f_ = clip.sample_rate / g;
        t_ = rate / g;
    }

    // The next sample, or false once the voice has ended.
    bool next(float& sample) {
        // A new frame is made only at a frame start, so a voice never ends between two channels of
        // one frame.
        if (k_ == 0 && !make_frame()) {
            return false;
        }
        sample = frame_[k_];
        k_ = (k_ + 1) % out_channels_;
        return true;
    }

  private:
    // The gain is applied before interpolation, and that order affects the rounding. The position
    // counts samples, so frames are laid out from it even when it lies inside an original frame.
    float read(std::uint64_t frame, std::uint16_t channel) const {
        return clip_.samples[clip_.position + frame * clip_.channels + channel] * gain_;
    }

    // Output frame j lies at input position j * f / t. For 147 to 160, j = 2 gives 294 / 160: base
    // 1 and remainder 134, a blend of input frames 1 and 2 with weight 134/160 on frame 2.
    bool make_frame() {
        if (ended_) {
            return false;
        }
        std::vector<float>& input = input_;
        input.resize(clip_.channels);
        const std::uint64_t base = j_ * f_ / t_;
        const std::uint64_t r = j_ * f_ % t_;
        if (base + 1 < frames_ && f_ != t_) {
            for (std::uint16_t i = 0; i < clip_.channels; ++i) {
                const float a = read(base, i);
                const float b = read(base + 1, i);
                // Multiplies before dividing. Another grouping could round differently, and the
                // test compares bits.
                input[i] = a + ((b - a) * static_cast<float>(r)) / static_cast<float>(t_);
            }
        } else if (base < frames_) {
            for (std::uint16_t i = 0; i < clip_.channels; ++i) {
                input[i] = read(base, i);
            }
            // With unequal rates the last input frame goes out once, unblended; otherwise
            // up-sampling would repeat it. At equal rates the base moves on by itself and the
            // branch below ends the voice.
            ended_ = f_ != t_ && base + 1 >= frames_;
        } else {
            // Also reached when down-sampling steps over the last frame: at 3 to 1 with two input
            // frames, j = 1 already asks for frame 3.
            ended_ = true;
            return false;
        }
        ++j_;
        frame_.assign(out_channels_, 0.0F);  // keeps its capacity
        for (std::uint16_t o = 0; o < out_channels_; ++o) {
            // Channels map by number, surplus clip channels are dropped, and mono is copied to the
            // second output as well. Outputs without a source keep the zero assigned above.
            if (o < clip_.channels) {
                frame_[o] = input[o];
            } else if (o == 1 && clip_.channels == 1) {
                frame_[o] = input[0];
            }
        }
        return true;
    }

    SoundClip clip_;
    float gain_;
    std::uint16_t out_channels_;
    std::uint64_t frames_ = 0;
    // The defaults of 1 let make_frame divide even for a clip the constructor turned away.
    std::uint64_t f_ = 1;
    std::uint64_t t_ = 1;
    std::uint64_t j_ = 0;
    bool ended_ = false;
    std::vector<float> input_;
    std::vector<float> frame_;
    std::uint16_t k_ = 0;
};

// Keeps voices in the order they were added, because float addition gives different results in a
// different order.
class PlainMixer {
  public:
    PlainMixer(std::uint16_t channels, std::uint32_t rate) : channels_(channels), rate_(rate) {}

    void add(const SoundClip& clip, float gain) {
        waiting_.emplace_back(clip, gain, channels_, rate_);
    }

    std::vector<float> render(std::size_t samples) {
        std::vector<float> out;
        for (std::size_t n = 0; n < samples; ++n) {
            // index_ outlives the call, so voices join only at a frame start. In stereo, after a
            // render of 3 samples, a voice added next starts with the second sample of the
            // following call.
            if (index_ == 0 && !waiting_.empty()) {
                // Moves the waiting voices behind the active ones in their order and leaves the
                // waiting list empty.
                active_.splice(active_.end(), waiting_);
            }
            index_ = (index_ + 1) % channels_;
            float sum = 0.0F;
            for (auto voice = active_.begin(); voice != active_.end();) {
                float sample = 0.0F;
                if (voice->next(sample)) {
                    sum += sample;
                    ++voice;
                } else {
                    // The ended voice adds nothing to this sample, and erase returns the next
                    // voice, so none is skipped.
                    voice = active_.erase(voice);
                }
            }
            out.push_back(active_.empty() ? 0.0F : sum);
        }
        return out;
    }

  private:
    std::uint16_t channels_;
    std::uint32_t rate_;
    std::list<PlainVoice> waiting_;
    std::list<PlainVoice> active_;
    std::uint16_t index_ = 0;
};

// Exposes the bits of each float for integer comparison, which also lets a NaN match an identical
// NaN.
std::vector<std::uint32_t> bits(const std::vector<float>& samples) {
    std::vector<std::uint32_t> patterns(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::memcpy(&patterns[i], &samples[i], sizeof(float));
    }
    return patterns;
}

// The test draws output rates from the first six only; 7 and 3 serve as clip rates. At 48000, one
// input frame at rate 7 stretches over about 6857 output frames.
constexpr std::uint32_t RATES[] = {8000, 11025, 22050, 44100, 48000, 96000, 7, 3};

SoundClip random_clip(std::mt19937& random) {
    std::uniform_int_distribution<int> channels(1, 3);
    std::uniform_int_distribution<std::size_t> rate(0, std::size(RATES) - 1);
    std::uniform_int_distribution<int> length(0, 700);
    std::uniform_real_distribution<float> value(-1.0F, 1.0F);
    const auto c = static_cast<std::uint16_t>(channels(random));
    // The length counts samples, not frames, so clips may be empty or end in a partial frame.
    std::vector<float> samples(static_cast<std::size_t>(length(random)));
    for (float& s : samples) {
        s = value(random);
    }
    SoundClip clip = make_clip(c, RATES[rate(random)], samples);
    // The empty check guards the modulo, and the position stays below the sample count.
    if (random() % 4 == 0 && !samples.empty()) {
        clip.position = random() % samples.size();  // not always on a frame border
    }
    return clip;
}

}  // namespace

// Both mixers receive the same clips, gains and buffer sizes and carry their state from step to
// step. The assertion therefore stops at the first difference, before it spreads into later steps.
TEST(MixerReference, FastMixingMatchesSampleBySampleMixingExactly) {
    std::mt19937 random(20261214);
    for (int round = 0; round < 80; ++round) {
        SCOPED_TRACE(round);
        // At least one channel, since PlainMixer takes its index modulo the channel count.
        const auto channels = static_cast<std::uint16_t>(1 + random() % 6);
        const std::uint32_t rate = RATES[random() % 6];
        Mixer mixer = make_mixer(channels, rate);
        PlainMixer plain(channels, rate);
        std::vector<SoundClip> clips;
        for (int step = 0; step < 40; ++step) {
            const int voices = static_cast<int>(random() % 4);
            for (int v = 0; v < voices; ++v) {
                clips.push_back(random_clip(random));
                const float gain = std::uniform_real_distribution<float>(0.0F, 1.5F)(random);
                mixer.input->add(clips.back(), gain);
                plain.add(clips.back(), gain);
            }
            // Mostly whole frames, sometimes a cut frame, sometimes many chunks.
            std::size_t samples = channels * (random() % 400);
            if (random() % 5 == 0) {
                // After a cut frame the next step starts inside one, so voices added there must
                // wait for the next frame start in both mixers.
                samples += random() % channels;
            }
            const std::vector<float> expected = plain.render(samples);
            std::vector<float> got(samples);
            render_into(mixer.output, got);
            // Bit patterns, so that even the sign of a zero has to agree.
            ASSERT_EQ(bits(got), bits(expected)) << "step " << step;
        }
    }
}

// Two mixers get identical voices; one renders floats, from which the expected 16-bit values are
// computed, and the other writes I16 directly.
TEST(MixerReference, IntegerBuffersMatchTheFloatSumsEncoded) {
    std::mt19937 random(7);
    Mixer floats = make_mixer(2, 48000);
    Mixer shorts = make_mixer(2, 48000);
    for (int v = 0; v < 6; ++v) {
        const SoundClip clip = random_clip(random);
        floats.input->add(clip, 1.2F);
        shorts.input->add(clip, 1.2F);
    }
    std::vector<float> sums(4000);
    render_into(floats.output, sums);
    std::vector<std::int16_t> got(4000);
    shorts.output.render(std::as_writable_bytes(std::span(got)), SampleEncoding::I16);
    for (std::size_t i = 0; i < sums.size(); ++i) {
        // Clamped before the cast because converting an out-of-range double to int16 is undefined.
        // A sum of 1.0 scales to 32768 and becomes 32767, while 0.3 gives 9830.4 and the cast cuts
        // it to 9830.
        const double scaled = std::clamp(static_cast<double>(sums[i]) * 32768.0, -32768.0, 32767.0);
        ASSERT_EQ(got[i], static_cast<std::int16_t>(scaled)) << i;
    }
}
