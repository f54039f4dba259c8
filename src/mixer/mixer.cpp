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

OutputMixer::OutputMixer(std::shared_ptr<MixerInput> input, std::size_t rewritable_frames)
    : input_(std::move(input)), history_(rewritable_frames * input_->channels_) {}

OutputMixer::OutputMixer(OutputMixer&& other) noexcept
    : input_(std::move(other.input_)),
      first_(std::exchange(other.first_, nullptr)),
      last_(std::exchange(other.last_, nullptr)),
      channel_(std::exchange(other.channel_, 0)),
      history_(std::move(other.history_)),
      history_end_(std::exchange(other.history_end_, 0)),
      history_filled_(std::exchange(other.history_filled_, 0)) {}

OutputMixer& OutputMixer::operator=(OutputMixer&& other) noexcept {
    if (this != &other) {
        release();
        input_ = std::move(other.input_);
        first_ = std::exchange(other.first_, nullptr);
        last_ = std::exchange(other.last_, nullptr);
        channel_ = std::exchange(other.channel_, 0);
        history_ = std::move(other.history_);
        history_end_ = std::exchange(other.history_end_, 0);
        history_filled_ = std::exchange(other.history_filled_, 0);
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

void OutputMixer::render(std::span<std::byte> buffer, SampleEncoding encoding, Waiting waiting) {
    const std::size_t width = bytes_per_sample(encoding);
    const std::size_t count = buffer.size() / width;
    render_samples(count, waiting, [&](std::span<const float> sums, std::size_t offset) {
        remember(sums);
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
void OutputMixer::render_samples(std::size_t count, Waiting waiting, Emit emit) {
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
            if (waiting == Waiting::Start) {
                take_waiting_voices();
            }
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

void OutputMixer::remember(std::span<const float> sums) {
    if (history_.empty()) {
        return;
    }
    // A ring smaller than the chunk keeps the chunk's tail.
    if (sums.size() > history_.size()) {
        sums = sums.last(history_.size());
    }
    const std::size_t before_wrap = std::min(sums.size(), history_.size() - history_end_);
    std::copy_n(sums.begin(), before_wrap,
                history_.begin() + static_cast<std::ptrdiff_t>(history_end_));
    std::copy(sums.begin() + static_cast<std::ptrdiff_t>(before_wrap), sums.end(),
              history_.begin());
    history_end_ = (history_end_ + sums.size()) % history_.size();
    history_filled_ = std::min(history_filled_ + sums.size(), history_.size());
}

bool OutputMixer::place_waiting(std::span<std::byte> recent, SampleEncoding encoding) {
    if (input_ == nullptr || input_->channels_ == 0 || channel_ != 0) {
        return false;
    }
    const std::size_t width = bytes_per_sample(encoding);
    const std::size_t frame_bytes = width * input_->channels_;
    const std::size_t count = recent.size() / frame_bytes * input_->channels_;
    if (count == 0 || count > history_filled_ || recent.size() % frame_bytes != 0) {
        return false;
    }
    ClipVoice* voice = input_->queue_.take_all();
    if (voice == nullptr) {
        return false;
    }
    // The recent samples as at most two runs of the ring, oldest first.
    const std::size_t start = (history_end_ + history_.size() - count) % history_.size();
    const std::size_t first_run = std::min(count, history_.size() - start);
    const std::array<std::span<float>, 2> runs = {std::span(history_).subspan(start, first_run),
                                                  std::span(history_).first(count - first_run)};
    // Each voice is added over the sums of every voice before it, as rendering adds them.
    while (voice != nullptr) {
        ClipVoice* const following = voice->next_voice();
        voice->next = nullptr;
        bool ended = false;
        for (const std::span<float> run : runs) {
            ended = ended || voice->mix_into(run.data(), run.size()) < run.size();
        }
        if (ended) {
            delete voice;
        } else {
            append_active(voice);
        }
        voice = following;
    }
    std::size_t offset = 0;
    for (const std::span<float> run : runs) {
        encode_samples(run, encoding, recent.subspan(offset * width));
        offset += run.size();
    }
    return true;
}

void OutputMixer::take_waiting_voices() {
    if (ClipVoice* const arrived = input_->queue_.take_all()) {
        append_active(arrived);
    }
}

void OutputMixer::append_active(ClipVoice* first) {
    if (last_ == nullptr) {
        first_ = first;
    } else {
        last_->next = first;
    }
    last_ = first;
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

Mixer make_mixer(std::uint16_t channels, std::uint32_t sample_rate, std::size_t rewritable_frames) {
    auto input = std::make_shared<MixerInput>(channels, sample_rate);
    return Mixer{input, OutputMixer(input, rewritable_frames)};
}
