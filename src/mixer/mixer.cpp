#include "mixer/mixer.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <utility>

#include "mixer/clip_voice.hpp"

namespace {

// Samples mixed per pass over the active voices: small enough for the stack and the cache,
// large enough that each voice's loop runs long.
constexpr std::size_t CHUNK_SAMPLES = 512;

// The output thread counts late starts without waiting for anyone.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// The frames from `from` to `to` at `rate`, rounded to the nearest frame (halves up), so a
// voice starts within half a frame of its instant; negative when `to` comes first. Further
// apart than an hour counts as an hour, which keeps the products in range.
std::int64_t frames_between(Instant from, Instant to, std::uint32_t rate) {
    constexpr std::int64_t SECOND = 1'000'000'000;
    constexpr std::int64_t HOUR = 3'600 * SECOND;
    const std::int64_t span = std::clamp<std::int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count(), -HOUR, HOUR);
    // Whole seconds rounded down and a remainder below a second, whose product with any
    // rate fits in 64 bits.
    const std::int64_t seconds = span >= 0 ? span / SECOND : -((SECOND - 1 - span) / SECOND);
    const auto rest = static_cast<std::uint64_t>(span - seconds * SECOND);
    const auto rest_frames = (rest * rate + SECOND / 2) / SECOND;
    return seconds * rate + static_cast<std::int64_t>(rest_frames);
}

}  // namespace

MixerInput::MixerInput(std::uint16_t channels, std::uint32_t sample_rate)
    : channels_(channels), sample_rate_(sample_rate) {}

void MixerInput::add(const SoundClip& clip, float gain, std::optional<Instant> key_read_at) {
    free_ended();
    auto voice = std::make_unique<ClipVoice>(clip, gain, channels_, sample_rate_, key_read_at);
    unended_.fetch_add(1, std::memory_order_acq_rel);
    auto pushed = queue_.push(std::move(voice));
    if (!pushed) {
        // The output side is gone: nobody will ever play this voice.
        unended_.fetch_sub(1, std::memory_order_acq_rel);
        std::unique_ptr<ClipVoice> unplayed = std::move(pushed).error();
        unplayed.reset();
    }
}

void MixerInput::free_ended() {
    free_voice_chain(ended_.take_all());
}

OutputMixer::OutputMixer(std::shared_ptr<MixerInput> input) : input_(std::move(input)) {}

OutputMixer::OutputMixer(OutputMixer&& other) noexcept
    : input_(std::move(other.input_)),
      first_(std::exchange(other.first_, nullptr)),
      last_(std::exchange(other.last_, nullptr)),
      waiting_(std::exchange(other.waiting_, nullptr)),
      last_waiting_(std::exchange(other.last_waiting_, nullptr)),
      channel_(std::exchange(other.channel_, 0)),
      frames_rendered_(std::exchange(other.frames_rendered_, 0)),
      last_start_(std::exchange(other.last_start_, 0)),
      history_(std::move(other.history_)),
      history_end_(std::exchange(other.history_end_, 0)),
      history_filled_(std::exchange(other.history_filled_, 0)) {}

OutputMixer& OutputMixer::operator=(OutputMixer&& other) noexcept {
    if (this != &other) {
        release();
        input_ = std::move(other.input_);
        first_ = std::exchange(other.first_, nullptr);
        last_ = std::exchange(other.last_, nullptr);
        waiting_ = std::exchange(other.waiting_, nullptr);
        last_waiting_ = std::exchange(other.last_waiting_, nullptr);
        channel_ = std::exchange(other.channel_, 0);
        frames_rendered_ = std::exchange(other.frames_rendered_, 0);
        last_start_ = std::exchange(other.last_start_, 0);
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
        hand_back_chain(input_->queue_.close());
        hand_back_chain(waiting_);
        hand_back_chain(first_);
        // The last holder of the shared side frees what was handed back with it.
        input_.reset();
    }
    first_ = nullptr;
    last_ = nullptr;
    waiting_ = nullptr;
    last_waiting_ = nullptr;
    channel_ = 0;
    frames_rendered_ = 0;
    last_start_ = 0;
}

void OutputMixer::keep_history(std::size_t frames) {
    history_.assign(input_ != nullptr ? frames * input_->channels_ : 0, 0.0F);
    history_end_ = 0;
    history_filled_ = 0;
}

void OutputMixer::render(std::span<std::byte> buffer, SampleEncoding encoding,
                         std::optional<RenderTiming> timing) {
    encode_rendered(buffer, encoding, timing, Waiting::Start);
}

void OutputMixer::render_holding(std::span<std::byte> buffer, SampleEncoding encoding) {
    encode_rendered(buffer, encoding, std::nullopt, Waiting::Hold);
}

void OutputMixer::encode_rendered(std::span<std::byte> buffer, SampleEncoding encoding,
                                  const std::optional<RenderTiming>& timing, Waiting waiting) {
    const std::size_t width = bytes_per_sample(encoding);
    const std::size_t count = buffer.size() / width;
    render_samples(count, timing, waiting, [&](std::span<const float> sums, std::size_t offset) {
        remember(sums);
        encode_samples(sums, encoding, buffer.subspan(offset * width));
    });
    // A buffer cut inside a sample gets zero bytes for the piece.
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(count * width), buffer.end(),
              std::byte{0});
}

// Mixes `count` samples in chunks and hands each chunk's sums to `emit`. Voices sum in the
// order they started, each over a whole chunk at a time, which gives every sample exactly
// the float sum of adding the voices one by one. A sum starts at +0.0, so with no voice it
// encodes as the encoding's silence. A chunk ends where a waiting voice starts, so that it
// joins at exactly its frame.
template <class Emit>
void OutputMixer::render_samples(std::size_t count, const std::optional<RenderTiming>& timing,
                                 Waiting waiting, Emit emit) {
    std::array<float, CHUNK_SAMPLES> sums;
    const std::size_t channels = input_ != nullptr ? input_->channels_ : 0;
    if (channels == 0) {
        sums.fill(0.0F);
        for (std::size_t done = 0; done < count; done += CHUNK_SAMPLES) {
            emit(std::span<const float>(sums.data(), std::min(CHUNK_SAMPLES, count - done)), done);
        }
        return;
    }
    // Voices that arrive while this buffer is rendered wait for the next one.
    take_arrivals();
    // A buffer that had a voice at its start or still has one at its end is not silent.
    bool sounded = first_ != nullptr || waiting_ != nullptr;
    // Chunks that start on a frame start hold whole frames, so every one of them starts on
    // a frame start too, unless a frame is wider than a chunk.
    const std::size_t whole_frames =
        channels <= CHUNK_SAMPLES ? CHUNK_SAMPLES - CHUNK_SAMPLES % channels : CHUNK_SAMPLES;
    // The buffer's frame starts: the first comes after what is left of a frame the last
    // buffer cut.
    const std::size_t lead = channel_ == 0 ? 0 : channels - channel_;
    const std::size_t frames = count > lead ? (count - lead + channels - 1) / channels : 0;
    // The next sample where voices may start.
    std::size_t starts_at = waiting == Waiting::Start ? std::min(lead, count) : count;
    std::size_t done = 0;
    while (done < count) {
        if (done == starts_at) {
            // Every voice due by this frame starts here, in order: the first due later
            // stops the search, as it holds back every voice behind it.
            const auto frame = static_cast<std::int64_t>((done - lead) / channels);
            starts_at = count;
            while (waiting_ != nullptr) {
                const Due due = due_of(*waiting_, timing);
                if (due.frame > frame) {
                    if (due.frame < static_cast<std::int64_t>(frames)) {
                        starts_at = lead + static_cast<std::size_t>(due.frame) * channels;
                    }
                    break;
                }
                append_active(take_first_waiting(due.timed && due.frame < frame));
                last_start_ = frames_rendered_ + static_cast<std::uint64_t>(frame);
            }
        }
        std::size_t length = 0;
        if (channel_ == 0) {
            length = std::min(count - done, whole_frames);
        } else {
            length = std::min({count - done, channels - channel_, CHUNK_SAMPLES});
        }
        length = std::min(length, starts_at - done);
        std::fill_n(sums.begin(), length, 0.0F);
        mix_active_voices(sums.data(), length);
        emit(std::span<const float>(sums.data(), length), done);
        done += length;
        channel_ = static_cast<std::uint16_t>((channel_ + length) % channels);
    }
    frames_rendered_ += frames;
    sounded = sounded || first_ != nullptr || waiting_ != nullptr;
    const std::uint64_t silent =
        sounded ? 0 : input_->silent_frames_.load(std::memory_order_relaxed) + frames;
    input_->silent_frames_.store(silent, std::memory_order_relaxed);
}

std::uint64_t OutputMixer::silent_frames() const {
    if (input_ == nullptr || input_->unended_.load(std::memory_order_acquire) != 0) {
        return 0;
    }
    return input_->silent_frames_.load(std::memory_order_relaxed);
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

bool OutputMixer::place_waiting(std::span<std::byte> recent, SampleEncoding encoding,
                                const RenderTiming& timing) {
    if (input_ == nullptr || input_->channels_ == 0 || channel_ != 0) {
        return false;
    }
    const std::size_t channels = input_->channels_;
    const std::size_t width = bytes_per_sample(encoding);
    const std::size_t frame_bytes = width * channels;
    const std::size_t count = recent.size() / frame_bytes * channels;
    if (count == 0 || count > history_filled_ || recent.size() % frame_bytes != 0) {
        return false;
    }
    take_arrivals();
    // The recent samples as at most two runs of the ring, oldest first.
    const std::size_t start = (history_end_ + history_.size() - count) % history_.size();
    const std::size_t first_run = std::min(count, history_.size() - start);
    const std::array<std::span<float>, 2> runs = {std::span(history_).subspan(start, first_run),
                                                  std::span(history_).first(count - first_run)};
    // Each voice is added over the sums of every voice before it, in the order they start,
    // as rendering adds them; none starts before a voice that arrived ahead of it.
    const auto frames = static_cast<std::int64_t>(count / channels);
    const std::uint64_t first_frame = frames_rendered_ - static_cast<std::uint64_t>(frames);
    bool started = false;
    std::int64_t from =
        last_start_ > first_frame ? static_cast<std::int64_t>(last_start_ - first_frame) : 0;
    while (waiting_ != nullptr) {
        const Due due = due_of(*waiting_, timing);
        if (due.frame >= frames) {
            break;
        }
        from = std::max(from, due.frame);
        ClipVoice* const voice = take_first_waiting(due.timed && due.frame < from);
        last_start_ = first_frame + static_cast<std::uint64_t>(from);
        started = true;
        auto skip = static_cast<std::size_t>(from) * channels;
        bool ended = false;
        for (const std::span<float> run : runs) {
            const std::size_t skipped = std::min(skip, run.size());
            skip -= skipped;
            const std::span<float> part = run.subspan(skipped);
            ended = ended || voice->mix_into(part.data(), part.size()) < part.size();
        }
        if (ended) {
            hand_back(voice);
        } else {
            append_active(voice);
        }
    }
    if (!started) {
        return false;
    }
    // The queue now holds sound: however short, it is not silence to rest on.
    input_->silent_frames_.store(0, std::memory_order_relaxed);
    std::size_t offset = 0;
    for (const std::span<float> run : runs) {
        encode_samples(run, encoding, recent.subspan(offset * width));
        offset += run.size();
    }
    return true;
}

void OutputMixer::take_arrivals() {
    ClipVoice* const arrived = input_->queue_.take_all();
    if (arrived == nullptr) {
        return;
    }
    if (last_waiting_ == nullptr) {
        waiting_ = arrived;
    } else {
        last_waiting_->next = arrived;
    }
    last_waiting_ = arrived;
    while (last_waiting_->next != nullptr) {
        last_waiting_ = last_waiting_->next_voice();
    }
}

// The frame `voice` is due at, counted from the first frame start of a buffer with this
// timing; long past for a voice due at once.
OutputMixer::Due OutputMixer::due_of(const ClipVoice& voice,
                                     const std::optional<RenderTiming>& timing) const {
    const std::optional<Instant> key = voice.key_read_at();
    if (!timing || !key) {
        return {.frame = std::numeric_limits<std::int64_t>::min(), .timed = false};
    }
    return {.frame = frames_between(timing->first_frame_heard, *key + timing->key_to_sound,
                                    input_->sample_rate_),
            .timed = true};
}

// Takes the first waiting voice off the list, to start it; `late`: after its due frame.
ClipVoice* OutputMixer::take_first_waiting(bool late) {
    ClipVoice* const voice = waiting_;
    waiting_ = voice->next_voice();
    if (waiting_ == nullptr) {
        last_waiting_ = nullptr;
    }
    voice->next = nullptr;
    if (late) {
        input_->late_starts_.fetch_add(1, std::memory_order_relaxed);
    }
    return voice;
}

void OutputMixer::append_active(ClipVoice* voice) {
    voice->next = nullptr;
    if (last_ == nullptr) {
        first_ = voice;
    } else {
        last_->next = voice;
    }
    last_ = voice;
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
            hand_back(voice);
        } else {
            previous = voice;
        }
        voice = following;
    }
}

// The main thread frees it; the queue back is never closed, so the push cannot fail and
// free it here.
void OutputMixer::hand_back(ClipVoice* voice) {
    voice->next = nullptr;
    static_cast<void>(input_->ended_.push(std::unique_ptr<ClipVoice>(voice)));
    input_->unended_.fetch_sub(1, std::memory_order_acq_rel);
}

void OutputMixer::hand_back_chain(ClipVoice* first) {
    while (first != nullptr) {
        ClipVoice* const following = first->next_voice();
        hand_back(first);
        first = following;
    }
}

Mixer make_mixer(std::uint16_t channels, std::uint32_t sample_rate) {
    auto input = std::make_shared<MixerInput>(channels, sample_rate);
    return Mixer{input, OutputMixer(input)};
}
