// The native PipeWire host against a real private PipeWire: run under
// scripts/with-sound-server --server pipewire, which provides a 48 kHz stereo null sink as the
// default. Further sinks come from pipewire-pulse's module-null-sink, which makes them PipeWire
// nodes like any other.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/audio_host.hpp"
#include "audio/audio_output.hpp"
#include "audio/pipewire/host.hpp"
#include "audio/pipewire/library.hpp"
#include "support/fall_back_search.hpp"
#include "support/private_server_sinks.hpp"
#include "support/probe_feed.hpp"
#include "support/render_probe.hpp"

namespace {

using namespace std::chrono_literals;

const DeviceError GONE = DeviceError::not_available();
constexpr const char* DEFAULT_SINK = "@DEFAULT_AUDIO_SINK@";

std::string default_sink() {
    const char* sink = std::getenv("THWACK_SOUND_SINK");
    const char* kind = std::getenv("THWACK_SOUND_SERVER_KIND");
    return sink != nullptr && kind != nullptr && std::string_view(kind) == "pipewire" ? sink : "";
}

const OutputConfig STEREO{2, 48'000, 2'048, SampleEncoding::F32};

// Whether a thread of this process may make itself real-time, as a scratch thread tries.
bool may_run_real_time() {
    bool allowed = false;
    std::thread([&allowed] {
        const sched_param priority{.sched_priority = 1};
        allowed = sched_setscheduler(0, SCHED_FIFO, &priority) == 0;
    }).join();
    return allowed;
}

// A folder of its own, removed with what it holds.
struct ScratchFolder {
    std::filesystem::path path = made();
    ScratchFolder() = default;
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    static std::filesystem::path made() {
        std::string name =
            (std::filesystem::temp_directory_path() / "thwack-pipewire-test.XXXXXX").string();
        return mkdtemp(name.data());
    }
};

class PipeWireHost : public testing::Test {
  protected:
    void SetUp() override {
        if (default_sink().empty()) {
            GTEST_SKIP() << "run under scripts/with-sound-server --server pipewire";
        }
        host = make_pipewire_audio_host(pipewire_library());
    }

    std::string load_sink(const std::string& name, const std::string& options) {
        return load_null_sink(*host, name, options);
    }

    std::unique_ptr<AudioHost> host;
};

// What removes every sink or ends the server, each on a server of its own.
class PipeWireHostEnds : public PipeWireHost {};

TEST_F(PipeWireHost, TheDefaultDeviceIsTheDefaultSinkInTheGraphsFloatFormat) {
    const auto device = host->default_output_device();
    ASSERT_TRUE(device);
    // Named as the default output rather than as today's default sink, so that a stream
    // on it follows the user's choice of output.
    EXPECT_EQ(device->id, DEFAULT_SINK);
    const auto format = host->default_format(*device);
    ASSERT_TRUE(format);
    EXPECT_EQ(*format, (DeviceFormat{2, 48'000, SampleEncoding::F32}));
    const auto description = host->describe(*device);
    ASSERT_TRUE(description);
    ASSERT_TRUE(description->adapter_name);
    EXPECT_NE(*description->adapter_name, "null");
}

TEST_F(PipeWireHost, DevicesAreTheSinksInTheServersOrderAndTheDefaultFollowsTheChoice) {
    const std::string module = load_sink("second", "rate=44100 channels=1");
    const auto devices = make_pipewire_audio_host(pipewire_library())->output_devices();
    pactl("set-default-sink second");
    const bool followed = eventually([&] {
        const auto description = host->describe({DEFAULT_SINK});
        return description && description->adapter_name &&
               description->adapter_name->starts_with("second");
    });
    const auto format = host->default_format({DEFAULT_SINK});
    pactl("set-default-sink " + default_sink());
    EXPECT_TRUE(unload_module(module));
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2U);
    EXPECT_EQ((*devices)[0].id, default_sink());
    EXPECT_EQ((*devices)[1].id, "second");
    EXPECT_TRUE(followed);
    ASSERT_TRUE(format);
    EXPECT_EQ(*format, (DeviceFormat{1, 44'100, SampleEncoding::F32}));
}

TEST_F(PipeWireHost, ASinksFormatAndRangesAreItsRateAndChannelsForEveryEncoding) {
    const std::string module = load_sink("quad", "rate=44100 channels=4");
    const auto format = host->default_format({"quad"});
    const auto ranges = host->supported_formats({"quad"});
    EXPECT_TRUE(unload_module(module));
    ASSERT_TRUE(format);
    EXPECT_EQ(*format, (DeviceFormat{4, 44'100, SampleEncoding::F32}));
    ASSERT_TRUE(ranges);
    ASSERT_EQ(ranges->size(), 15U);  // four channels, stereo and mono, five encodings each
    EXPECT_EQ(ranges->front(), (FormatRange{4, 44'100, 44'100, SampleEncoding::F32}));
    EXPECT_EQ(ranges->back(), (FormatRange{1, 44'100, 44'100, SampleEncoding::U8}));
}

TEST_F(PipeWireHost, AMissingSinkIsNotAvailable) {
    const AudioDevice missing{"no_such_sink"};
    EXPECT_EQ(host->describe(missing).error(), GONE);
    EXPECT_EQ(host->default_format(missing).error(), GONE);
    EXPECT_EQ(host->supported_formats(missing).error(), GONE);
    RenderProbe probe;
    const auto stream = host->build_stream(missing, STEREO, probe.feed(8));
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), GONE);
    EXPECT_TRUE(probe.marker.expired()) << "a failed build lets its feed go";
}

TEST_F(PipeWireHost, EncodingsTheServerCannotTakeAreAnUnsupportedConfig) {
    RenderProbe probe;
    const auto stream =
        host->build_stream({DEFAULT_SINK}, {2, 48'000, 2'048, SampleEncoding::I64}, probe.feed(16));
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().kind, DeviceErrorKind::StreamConfigNotSupported);
}

TEST_F(PipeWireHost, AStreamRendersNothingBeforeStartingThenWholeQuantaOnARealTimeThread) {
    RenderProbe probe;
    auto stream = host->build_stream({DEFAULT_SINK}, STEREO, probe.feed(8));
    ASSERT_TRUE(stream) << stream.error().text();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(probe.calls.load(), 0U) << "the graph asks for nothing before start";
    ASSERT_TRUE((*stream)->start());
    ASSERT_TRUE(eventually([&] { return probe.calls.load() > 100; }));
    EXPECT_FALSE(probe.ragged.load());
    EXPECT_FALSE(probe.untimed.load()) << "every cycle tells when it is heard";
    // PipeWire's module-rt makes the thread real-time wherever the process may have that.
    if (may_run_real_time()) {
        EXPECT_EQ(probe.scheduling.load(), SCHED_FIFO);
    }
    // Nothing else plays on the server, so the graph runs at the stream's own quantum: the
    // short one on a real-time thread (PipeWireHostWithoutRealTime has the other).
    const bool real_time = probe.scheduling == SCHED_FIFO || probe.scheduling == SCHED_RR;
    EXPECT_EQ(probe.sizes(), std::set<std::size_t>{real_time ? 128U : 512U});
    (*stream)->stop();
    EXPECT_TRUE(probe.marker.expired());
    const std::size_t calls = probe.calls.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(probe.calls.load(), calls) << "nothing renders after stop";
    EXPECT_EQ(probe.faults.load(), 0);
}

TEST_F(PipeWireHost, PipewireLatencyTakesThePlaceOfTheStreamsOwnQuantum) {
    ASSERT_EQ(setenv("PIPEWIRE_LATENCY", "256/48000", 1), 0);
    RenderProbe probe;
    auto stream = host->build_stream({DEFAULT_SINK}, STEREO, probe.feed(8));
    unsetenv("PIPEWIRE_LATENCY");
    ASSERT_TRUE(stream) << stream.error().text();
    ASSERT_TRUE((*stream)->start());
    ASSERT_TRUE(eventually([&] { return probe.calls.load() > 50; }));
    (*stream)->stop();
    EXPECT_EQ(probe.sizes(), std::set<std::size_t>{256});
}

// Run under tests/support/without-real-time: the process may not make a thread real-time,
// as on a desktop without a grant for it.
class PipeWireHostWithoutRealTime : public PipeWireHost {
  protected:
    void SetUp() override {
        if (std::getenv("THWACK_WITHOUT_REAL_TIME") == nullptr) {
            GTEST_SKIP() << "run under tests/support/without-real-time";
        }
        ASSERT_FALSE(may_run_real_time()) << "this process can still run real-time";
        PipeWireHost::SetUp();
    }

    // The buffers' lengths in frames of a stream that plays a while.
    std::set<std::size_t> quanta_played(RenderProbe& probe) {
        auto stream = host->build_stream({DEFAULT_SINK}, STEREO, probe.feed(8));
        if (!stream) {
            ADD_FAILURE() << stream.error().text();
            return {};
        }
        EXPECT_TRUE((*stream)->start());
        EXPECT_TRUE(eventually([&] { return probe.calls.load() > 50; }));
        (*stream)->stop();
        EXPECT_FALSE(probe.untimed.load());
        return probe.sizes();
    }
};

// A time-shared thread is woken late now and then; the longer quantum keeps hits whole.
TEST_F(PipeWireHostWithoutRealTime, AStreamOnATimeSharedThreadAsksForTheLongerQuantum) {
    RenderProbe probe;
    EXPECT_EQ(quanta_played(probe), std::set<std::size_t>{512});
    EXPECT_EQ(probe.scheduling.load(), SCHED_OTHER);
}

TEST_F(PipeWireHostWithoutRealTime, PipewireLatencyStillTakesItsPlace) {
    ASSERT_EQ(setenv("PIPEWIRE_LATENCY", "128/48000", 1), 0);
    RenderProbe probe;
    const std::set<std::size_t> quanta = quanta_played(probe);
    unsetenv("PIPEWIRE_LATENCY");
    EXPECT_EQ(quanta, std::set<std::size_t>{128});
}

// A stream on a sink the fall-back search named stays there, and loses it with the sink.
TEST_F(PipeWireHost, ARemovedSinkIsOneDeviceGoneFaultAndTheRenderingEnds) {
    const std::string module = load_sink("doomed", "rate=48000 channels=2");
    RenderProbe probe;
    auto stream = host->build_stream({"doomed"}, STEREO, probe.feed(8));
    ASSERT_TRUE(stream) << stream.error().text();
    ASSERT_TRUE((*stream)->start());
    ASSERT_TRUE(eventually([&] { return probe.calls.load() > 10; }));
    EXPECT_TRUE(unload_module(module));
    EXPECT_TRUE(eventually([&] { return probe.faults.load() > 0; }));
    EXPECT_EQ(probe.faults.load(), 1);
    EXPECT_EQ(probe.last_fault, GONE);
    // The loop thread lets the feed go right after telling it.
    EXPECT_TRUE(eventually([&] { return probe.marker.expired(); }))
        << "the render callback is let go after a fault";
    (*stream)->stop();
    EXPECT_EQ(probe.faults.load(), 1);
}

// A context of PipeWire 1.1 on may run several data loops (context.num-data-loops), and a
// stream's process callback runs on whichever the stream was given: the fault's fence has to
// stop the rendering on that one. The client configuration gives every context here two.
// Each case ends its server, so CTest runs it on one of its own.
class PipeWireHostOnTwoDataLoops : public PipeWireHost {
  protected:
    void SetUp() override {
        PipeWireHost::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (!pipewire_version_at_least(pipewire_library()->pw_get_library_version(), 1, 1)) {
            GTEST_SKIP() << "one data loop before PipeWire 1.1";
        }
        const char* had = std::getenv("XDG_CONFIG_HOME");
        config_home_before = had != nullptr ? std::optional<std::string>(had) : std::nullopt;
        for (const char* name : {"client.conf.d", "client-rt.conf.d"}) {
            const auto folder = config.path / "pipewire" / name;
            std::filesystem::create_directories(folder);
            std::ofstream(folder / "60-two-data-loops.conf")
                << "context.properties = { context.num-data-loops = 2 }\n";
        }
        setenv("XDG_CONFIG_HOME", config.path.c_str(), 1);
    }
    void TearDown() override {
        if (config_home_before) {
            setenv("XDG_CONFIG_HOME", config_home_before->c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }

    ScratchFolder config;
    std::optional<std::string> config_home_before;
};

// The server is killed while a render runs (each takes most of its cycle); the loop thread
// hears of it at once. The feed must outlive that render, and nothing renders after it goes.
TEST_F(PipeWireHostOnTwoDataLoops, AFaultWhileRenderingLetsTheFeedGoOnlyAfterTheLastRender) {
    const char* server_pid = std::getenv("THWACK_SOUND_SERVER_PID");
    ASSERT_NE(server_pid, nullptr);
    constexpr auto RENDER_TIME = 15ms;  // of a 21.3 ms cycle
    std::atomic<bool> rendering{false};
    std::atomic<bool> gone{false};
    std::atomic<bool> gone_while_rendering{false};
    std::atomic<int> renders{0};
    std::atomic<int> renders_after_gone{0};
    std::atomic<int> faults{0};
    // Its deleter runs when the feed, its last owner, is let go.
    std::shared_ptr<void> let_go(nullptr, [&](void* /*nothing*/) {
        gone_while_rendering = rendering.load();
        gone = true;
    });
    FeedCalls calls{.render =
                        [&, held = let_go](std::span<std::byte> /*buffer*/,
                                           std::optional<RenderTiming> /*timing*/) {
                            if (gone) {
                                ++renders_after_gone;
                            }
                            rendering = true;
                            const auto until = std::chrono::steady_clock::now() + RENDER_TIME;
                            while (std::chrono::steady_clock::now() < until) {
                            }
                            ++renders;
                            rendering = false;
                        },
                    .fail = [&](const DeviceError& /*fault*/) { ++faults; }};
    let_go.reset();
    ASSERT_EQ(setenv("PIPEWIRE_LATENCY", "1024/48000", 1), 0);
    auto stream = host->build_stream({DEFAULT_SINK}, STEREO, probe_feed(std::move(calls)));
    unsetenv("PIPEWIRE_LATENCY");
    ASSERT_TRUE(stream) << stream.error().text();
    ASSERT_TRUE((*stream)->start());
    ASSERT_TRUE(eventually([&] { return renders.load() > 5; }));
    while (!rendering) {
    }
    ASSERT_EQ(kill(static_cast<pid_t>(std::stol(server_pid)), SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return gone.load(); }));
    (*stream)->stop();
    EXPECT_EQ(faults.load(), 1);
    EXPECT_FALSE(gone_while_rendering.load()) << "the feed was let go while it rendered";
    EXPECT_EQ(renders_after_gone.load(), 0);
}

// The default output's stream moves to the sink left when its own goes, and faults only
// once none is left. It removes every sink, so CTest runs it on a server of its own.
TEST_F(PipeWireHostEnds, TheDefaultsStreamMovesOffARemovedSinkAndFaultsWhenNoneIsLeft) {
    const std::string module = load_sink("spare", "rate=48000 channels=2");
    pactl("set-default-sink spare");
    ASSERT_TRUE(eventually([&] {
        const auto description = host->describe({DEFAULT_SINK});
        return description && description->adapter_name &&
               description->adapter_name->starts_with("spare");
    }));
    RenderProbe probe;
    auto stream = host->build_stream({DEFAULT_SINK}, STEREO, probe.feed(8));
    ASSERT_TRUE(stream) << stream.error().text();
    ASSERT_TRUE((*stream)->start());
    ASSERT_TRUE(eventually([&] { return probe.calls.load() > 10; }));
    EXPECT_TRUE(unload_module(module));
    const std::size_t after_removal = probe.calls.load();
    EXPECT_TRUE(eventually([&] { return probe.calls.load() > after_removal + 100; }))
        << "the stream plays on, on the sink left";
    EXPECT_EQ(probe.faults.load(), 0);

    pactl("unload-module module-null-sink");  // the last sink
    EXPECT_TRUE(eventually([&] { return probe.faults.load() > 0; }));
    EXPECT_EQ(probe.faults.load(), 1);
    EXPECT_EQ(probe.last_fault, GONE);
    EXPECT_TRUE(eventually([&] { return probe.marker.expired(); }));
    (*stream)->stop();
}

TEST_F(PipeWireHost, TheFallBackSearchOpensTheNullSink) {
    expect_the_fall_back_search_opens_the_null_sink(std::move(host));
}

TEST_F(PipeWireHostEnds, AStreamLosesItsServerOnceAndAListingIsTheServersFailure) {
    const char* server_pid = std::getenv("THWACK_SOUND_SERVER_PID");
    ASSERT_NE(server_pid, nullptr);
    RenderProbe probe;
    auto stream = host->build_stream({DEFAULT_SINK}, STEREO, probe.feed(8));
    ASSERT_TRUE(stream) << stream.error().text();
    ASSERT_TRUE((*stream)->start());
    ASSERT_TRUE(eventually([&] { return probe.calls.load() > 10; }));
    ASSERT_EQ(kill(static_cast<pid_t>(std::stol(server_pid)), SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return probe.faults.load() > 0; }));
    EXPECT_EQ(probe.faults.load(), 1);
    EXPECT_EQ(probe.last_fault, GONE);
    (*stream)->stop();

    const auto devices = host->output_devices();
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().kind, DeviceErrorKind::BackendSpecific);
    EXPECT_EQ(host->default_output_device(), std::nullopt);
}

}  // namespace
