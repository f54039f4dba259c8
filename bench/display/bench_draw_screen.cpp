// The cost of one frame: draw_screen into standard output's buffer over a descriptor that
// discards (/dev/null). Reports the write system calls and allocations per frame.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "display/buffered_output.hpp"
#include "display/renderer.hpp"
#include "support/counting_write.hpp"

namespace {

std::atomic<std::uint64_t> allocations{0};

class NoVariables final : public Environment {
  public:
    std::optional<std::string> variable(const char* /*name*/) const override {
        return std::nullopt;
    }
};

class FixedSize final : public TerminalDevice {
  public:
    Result<void, IoError> raw_input_on() override { return {}; }
    Result<void, IoError> raw_input_off() override { return {}; }
    Result<TerminalSize, IoError> terminal_size() override { return TerminalSize{80, 24}; }
};

void draw_frames(benchmark::State& state, ScreenState screen) {
    const int discard = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    BufferedOutput output(discard, counting_write);
    NoVariables environment;
    TerminalProbe probe(environment, nullptr);
    ConsoleState console_state;
    TerminalWriter writer(output, probe, console_state);
    FixedSize device;
    (void)draw_screen(screen, writer, device);  // settles the probe

    const std::uint64_t writes_before = write_calls();
    const std::uint64_t allocations_before = allocations.load();
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        auto drawn = draw_screen(screen, writer, device);
        benchmark::DoNotOptimize(drawn);
    }
    const auto frames = static_cast<double>(state.iterations());
    state.counters["writes_per_frame"] =
        static_cast<double>(write_calls() - writes_before) / frames;
    state.counters["allocations_per_frame"] =
        static_cast<double>(allocations.load() - allocations_before) / frames;
    ::close(discard);
}

void BM_HitFrame(benchmark::State& state) {
    draw_frames(state, {ScreenKind::Hit, 3, 4});
}
void BM_HitFrameLongestCounter(benchmark::State& state) {
    draw_frames(state, {ScreenKind::Hit, 4294967295, 7});
}
void BM_MissFrame(benchmark::State& state) {
    draw_frames(state, {ScreenKind::Miss, 0, 0});
}
void BM_IdleFrame(benchmark::State& state) {
    draw_frames(state, {ScreenKind::Idle, 0, 0});
}

BENCHMARK(BM_HitFrame);
BENCHMARK(BM_HitFrameLongestCounter);
BENCHMARK(BM_MissFrame);
BENCHMARK(BM_IdleFrame);

}  // namespace

// Counting every allocation of the process; the frames' share is read around the loop.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

// The replaced operator new above is malloc, so free is its match; the compiler cannot see
// that through the replacement.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t /*size*/) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop
