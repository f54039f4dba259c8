// Start-up cost of the sound bank: decoding all nine embedded clips, and each on its own.
#include <benchmark/benchmark.h>

#include "sound/decode_clip.hpp"
#include "sound/sound_bank.hpp"

namespace {

void decode_whole_bank(benchmark::State& state) {
    for (auto _ : state) {
        SoundBank bank = SoundBank::load();
        benchmark::DoNotOptimize(bank);
    }
}
BENCHMARK(decode_whole_bank)->Unit(benchmark::kMillisecond);

void decode_one_clip(benchmark::State& state) {
    const auto index = static_cast<std::size_t>(state.range(0));
    const auto clip = index < PAD_CLIPS.size() ? PAD_CLIPS[index] : MISS_CLIP;
    for (auto _ : state) {
        auto decoded = decode_clips(std::span(&clip, 1));
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * clip.size()));
}
BENCHMARK(decode_one_clip)->DenseRange(0, 8)->Unit(benchmark::kMicrosecond);

}  // namespace
