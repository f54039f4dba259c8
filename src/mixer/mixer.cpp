#include "mixer/mixer.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "mixer/clip_voice.hpp"

namespace {

// Samples mixed per pass over the active voices: small enough for the stack and the cache,
// large enough that each voice's loop runs long.
constexpr std::size_t CHUNK_SAMPLES = 512;

}  // namespace

MixerInput::MixerInput(std::uint16_t channels, std::uint32_t sample_rate)
    : channels_(channels), sample_rate_(sample_rate) {}

void MixerInput::add(const SoundClip& clip, float gain) {
    auto pushed = queue_.push(std::make_unique<ClipVoice>(clip, gain, channels_, sample_rate_));
    if (!pushed) {
        // The output side is gone: nobody will ever play this voice.
        std::unique_ptr<ClipVoice> unplayed = std::move(pushed).error();
        unplayed.reset();
    }
}

OutputMixer::OutputMixer(std::shared_ptr<MixerInput> input) : input_(std::move(input)) {}

OutputMixer::OutputMixer(OutputMixer&& other) noexcept
    : input_(std::move(other.input_)),
      first_(std::exchange(other.first_, nullptr)),
      last_(std::exchange(other.last_, nullptr)),
      channel_(std::exchange(other.channel_, 0)) {}

OutputMixer& OutputMixer::operator=(OutputMixer&& other) noexcept {
    if (this != &other) {
        release();
        input_ = std::move(other.input_);
        first_ = std::exchange(other.first_, nullptr);
        last_ = std::exchange(other.last_, nullptr);
        channel_ = std::exchange(other.channel_, 0);
    }
    return *this;
}

OutputMixer::~OutputMixer() {
    release();
}

void OutputMixer::release() {
    if (input_ != nullptr) {
        free_voice_chain(input_->queue_.close());
        input_.reset();
    }
    free_voice_chain(first_);
    first_ = nullptr;
    last_ = nullptr;
    channel_ = 0;
}

void OutputMixer::render(std::span<std::byte> buffer, SampleEncoding encoding) {
    const std::size_t width = bytes_per_sample(encoding);
    const std::size_t count = buffer.size() / width;
    render_samples(count, [&](std::span<const float> sums, std::size_t offset) {
        encode_samples(sums, encoding, buffer.subspan(offset * width));
    });
    // A buffer cut inside a sample gets zero bytes for the piece.
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(count * width), buffer.end(),
              std::byte{0});
}

// Mixes `count` samples in chunks and hands each chunk's sums to `emit`. Voices sum in list
// order, each over a whole chunk at a time, which gives every sample exactly the float sum of
// adding the voices one by one. A sum starts at +0.0, so with no voice it encodes as the
// encoding's silence.
//
// Waiting voices join at a frame start, as they must, but only at the first frame start of
// each chunk. Which of the frame starts rendered after a push takes the voice depends only on
// how far the output thread has got when the push lands, which nothing on the main thread can
// see or rely on; waiting for the next chunk delays a voice by at most one chunk.
template <class Emit>
void OutputMixer::render_samples(std::size_t count, Emit emit) {
    std::array<float, CHUNK_SAMPLES> sums;
    const std::size_t channels = input_ != nullptr ? input_->channels_ : 0;
    if (channels == 0) {
        sums.fill(0.0F);
        for (std::size_t done = 0; done < count; done += CHUNK_SAMPLES) {
            emit(std::span<const float>(sums.data(), std::min(CHUNK_SAMPLES, count - done)), done);
        }
        return;
    }
    // Chunks that start on a frame start hold whole frames, so every one of them starts on
    // a frame start too, unless a frame is wider than a chunk.
    const std::size_t whole_frames =
        channels <= CHUNK_SAMPLES ? CHUNK_SAMPLES - CHUNK_SAMPLES % channels : CHUNK_SAMPLES;
    std::size_t done = 0;
    while (done < count) {
        std::size_t length = 0;
        if (channel_ == 0) {
            take_waiting_voices();
            length = std::min(count - done, whole_frames);
        } else {
            length = std::min({count - done, channels - channel_, CHUNK_SAMPLES});
        }
        std::fill_n(sums.begin(), length, 0.0F);
        mix_active_voices(sums.data(), length);
        emit(std::span<const float>(sums.data(), length), done);
        done += length;
        channel_ = static_cast<std::uint16_t>((channel_ + length) % channels);
    }
}

void OutputMixer::take_waiting_voices() {
    ClipVoice* const arrived = input_->queue_.take_all();
    if (arrived == nullptr) {
        return;
    }
    if (last_ == nullptr) {
        first_ = arrived;
    } else {
        last_->next = arrived;
    }
    last_ = arrived;
    while (last_->next != nullptr) {
        last_ = last_->next_voice();
    }
}

void OutputMixer::mix_active_voices(float* sums, std::size_t count) {
    ClipVoice* previous = nullptr;
    ClipVoice* voice = first_;
    while (voice != nullptr) {
        ClipVoice* const following = voice->next_voice();
        if (voice->mix_into(sums, count) < count) {
            // Ended: it leaves the list in the sample where it first had nothing to give.
            if (previous != nullptr) {
                previous->next = following;
            } else {
                first_ = following;
            }
            if (voice == last_) {
                last_ = previous;
            }
            delete voice;
        } else {
            previous = voice;
        }
        voice = following;
    }
}

Mixer make_mixer(std::uint16_t channels, std::uint32_t sample_rate) {
    auto input = std::make_shared<MixerInput>(channels, sample_rate);
    return Mixer{input, OutputMixer(input)};
}
