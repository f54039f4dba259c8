// Audio output measurements: opening with a sound server and without one, the stream
// latency the server reports for the default 48 kHz output, and the processor time the
// output thread takes while it plays silence. Runs itself under scripts/with-sound-server
// when no private server is up yet.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "audio/audio_output.hpp"
#include "support/forwarding_audio_host.hpp"

namespace {

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The output's lines, the closing notice among them, would only clutter the figures.
void drop_line(std::string_view /*line*/) {}

AudioOutput open_or_skip(benchmark::State& state, AudioHost& host) {
    auto opened = AudioOutput::open_default(host, drop_line);
    if (!opened) {
        state.SkipWithError(("cannot open: " + opened.error().text()).c_str());
        std::exit(1);
    }
    return std::move(opened).value();
}

// The first number after `label` in `text`, in microseconds.
double number_after(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + label.size());
}

std::string command_output(const char* command) {
    std::string text;
    if (FILE* pipe = popen(command, "r")) {
        char chunk[4096];
        std::size_t length = 0;
        while ((length = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
            text.append(chunk, length);
        }
        pclose(pipe);
    }
    return text;
}

void open_default_with_server(benchmark::State& state) {
    while (state.KeepRunning()) {
        const auto host = make_platform_audio_host();
        auto opened = AudioOutput::open_default(*host, drop_line);
        state.PauseTiming();
        if (!opened) {
            state.SkipWithError(opened.error().text().c_str());
            break;
        }
        opened->close();
        state.ResumeTiming();
    }
}
BENCHMARK(open_default_with_server)->Unit(benchmark::kMillisecond)->UseRealTime();

// Neither protocol's server answers; the private PipeWire would otherwise be found natively.
void open_default_without_server(benchmark::State& state) {
    const std::vector<std::pair<const char*, const char*>> nowhere = {
        {"PULSE_SERVER", "unix:/nonexistent/thwack/native"},
        {"PIPEWIRE_REMOTE", "/nonexistent/thwack/pipewire-0"}};
    std::vector<std::pair<const char*, std::optional<std::string>>> own;
    for (const auto& [name, value] : nowhere) {
        const char* was = std::getenv(name);
        own.emplace_back(name, was != nullptr ? std::optional<std::string>(was) : std::nullopt);
        setenv(name, value, 1);
    }
    while (state.KeepRunning()) {
        auto opened = AudioOutput::open_default();
        if (opened || opened.error().text() != "NoDevice") {
            state.SkipWithError("expected NoDevice");
            break;
        }
    }
    for (const auto& [name, was] : own) {
        if (was) {
            setenv(name, was->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
}
BENCHMARK(open_default_without_server)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the server says of our stream while it plays: its buffer and the sink's latency.
void stream_latency(benchmark::State& state) {
    ForwardingAudioHost host(make_platform_audio_host());
    AudioOutput output = open_or_skip(state, host);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string report;
    while (state.KeepRunning()) {
        report = command_output("pactl list sink-inputs 2>/dev/null");
    }
    state.counters["buffer_frames"] =
        static_cast<double>(host.built().back().buffer_frames.value_or(0));
    state.counters["buffer_latency_ms"] = number_after(report, "Buffer Latency:") / 1000.0;
    state.counters["sink_latency_ms"] = number_after(report, "Sink Latency:") / 1000.0;
    output.close();
}
BENCHMARK(stream_latency)->Iterations(1)->Unit(benchmark::kMillisecond);

// The main thread sleeps, so the process's processor time is the output thread's.
void output_thread_cpu_while_silent(benchmark::State& state) {
    const auto host = make_platform_audio_host();
    AudioOutput output = open_or_skip(state, *host);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    constexpr double SECONDS = 5.0;
    double used = 0.0;
    while (state.KeepRunning()) {
        const double before = process_cpu_seconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(SECONDS));
        used = process_cpu_seconds() - before;
    }
    state.counters["cpu_percent_of_a_core"] = 100.0 * used / SECONDS;
    output.close();
}
BENCHMARK(output_thread_cpu_while_silent)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("THWACK_SOUND_SINK") == nullptr) {
        // Measure against a private server with a 48 kHz stereo float null sink.
        std::vector<char*> args{const_cast<char*>(THWACK_WITH_SOUND_SERVER),
                                const_cast<char*>("--")};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        execv(THWACK_WITH_SOUND_SERVER, args.data());
        std::perror("bench_audio_output: cannot start scripts/with-sound-server");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
