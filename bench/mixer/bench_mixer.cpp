// Filling one 2,048-frame stereo float buffer with 1 to 512 long voices, at equal rates and
// from 44,100 Hz into 48,000 Hz. The figure to watch is the time per voice per output sample.
// Then quanta of 128 frames with their timing, as a graph's real-time thread renders them,
// while voices keep starting at frames inside them: the time per quantum.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "mixer/mixer.hpp"

namespace {

constexpr std::uint32_t OUTPUT_RATE = 48000;
constexpr std::size_t BUFFER_FRAMES = 2048;
constexpr std::uint64_t CLIP_FRAMES = std::uint64_t{30} * 44100;  // long enough that no voice ends
constexpr std::uint64_t START_SPREAD =
    std::uint64_t{5} * 44100;  // voices start at different places

SoundClip long_clip(std::uint32_t rate) {
    std::shared_ptr<float[]> block(new float[CLIP_FRAMES * 2]);
    for (std::uint64_t i = 0; i < CLIP_FRAMES * 2; ++i) {
        block[i] = 0.5F * std::sin(static_cast<float>(i) * 0.01F);
    }
    SoundClip clip;
    clip.samples = std::move(block);
    clip.sample_count = CLIP_FRAMES * 2;
    clip.channels = 2;
    clip.sample_rate = rate;
    return clip;
}

Mixer mixer_with_voices(SoundClip clip, std::int64_t voices) {
    Mixer mixer = make_mixer(2, OUTPUT_RATE);
    for (std::int64_t v = 0; v < voices; ++v) {
        clip.position = (static_cast<std::uint64_t>(v) * 4099 % START_SPREAD) * 2;
        mixer.input->add(clip, 0.8F);
    }
    return mixer;
}

void render_voices(benchmark::State& state, std::uint32_t clip_rate) {
    const std::int64_t voices = state.range(0);
    const SoundClip clip = long_clip(clip_rate);
    // Buffers that fit before the first voice could end, with the rate change counted in.
    const std::uint64_t buffers_per_mixer =
        (CLIP_FRAMES - START_SPREAD) * clip_rate / OUTPUT_RATE / BUFFER_FRAMES - 1;
    std::vector<float> buffer(BUFFER_FRAMES * 2);
    const auto bytes = std::as_writable_bytes(std::span(buffer));
    Mixer mixer = mixer_with_voices(clip, voices);
    std::uint64_t rendered = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        if (rendered == buffers_per_mixer) {
            state.PauseTiming();
            mixer = mixer_with_voices(clip, voices);
            rendered = 0;
            state.ResumeTiming();
        }
        mixer.output.render(bytes, SampleEncoding::F32);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        ++rendered;
    }
    // Seconds per voice per output sample, shown with an SI prefix (n, p).
    state.counters["per_voice_sample"] = benchmark::Counter(
        static_cast<double>(voices * BUFFER_FRAMES * 2),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void equal_rates(benchmark::State& state) {
    render_voices(state, OUTPUT_RATE);
}
void from_44100_to_48000(benchmark::State& state) {
    render_voices(state, 44100);
}

constexpr std::size_t QUANTUM_FRAMES = 128;
constexpr std::size_t QUANTA = 64;

// When stream frame `frame` is heard, the stream's first frame being heard at `start`.
Instant heard(Instant start, std::uint64_t frame) {
    return start + std::chrono::nanoseconds(frame * 1'000'000'000 / OUTPUT_RATE);
}

// `state.range(0)` long voices sounding, and a short new one due inside each quantum, at a
// frame of its own (so each quantum is mixed in two pieces), all converted from 44,100 Hz.
void timed_quanta(benchmark::State& state) {
    const SoundClip clip = long_clip(44100);
    SoundClip short_clip = clip;
    short_clip.sample_count = 2 * QUANTUM_FRAMES;
    const Instant start = Instant{} + std::chrono::hours(1);
    constexpr std::chrono::nanoseconds DELAY{2'900'000};
    std::vector<float> buffer(QUANTUM_FRAMES * 2);
    const auto bytes = std::as_writable_bytes(std::span(buffer));
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        state.PauseTiming();
        Mixer mixer = mixer_with_voices(clip, state.range(0));
        for (std::uint64_t q = 0; q < QUANTA; ++q) {
            const std::uint64_t due = q * QUANTUM_FRAMES + 1 + q % (QUANTUM_FRAMES - 1);
            mixer.input->add(short_clip, 0.8F, heard(start, due) - DELAY);
        }
        state.ResumeTiming();
        for (std::uint64_t q = 0; q < QUANTA; ++q) {
            mixer.output.render(bytes, SampleEncoding::F32,
                                RenderTiming{heard(start, q * QUANTUM_FRAMES), DELAY});
            benchmark::DoNotOptimize(buffer.data());
            benchmark::ClobberMemory();
        }
        state.PauseTiming();
        mixer = Mixer{};  // its voices are freed outside the timing
        state.ResumeTiming();
    }
    state.counters["per_quantum"] = benchmark::Counter(
        static_cast<double>(QUANTA),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(equal_rates)->Arg(1)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(from_44100_to_48000)->Arg(1)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(timed_quanta)->Arg(0)->Arg(8)->Unit(benchmark::kMicrosecond);
