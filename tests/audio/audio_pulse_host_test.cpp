// The PulseAudio host against a real server: run under scripts/with-sound-server, which
// provides a 48 kHz stereo float null sink as the default. The host is made directly, so
// on PipeWire it is tested on the server's PulseAudio layer, which the program itself
// only uses where PipeWire's own socket does not answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/audio_host.hpp"
#include "audio/audio_output.hpp"
#include "audio/pulse/host.hpp"
#include "audio/pulse/library.hpp"
#include "support/fall_back_search.hpp"
#include "support/private_server_sinks.hpp"
#include "support/render_probe.hpp"

namespace {

using namespace std::chrono_literals;

const DeviceError GONE = DeviceError::not_available();

std::string default_sink() {
    const char* sink = std::getenv("THWACK_SOUND_SINK");
    return sink != nullptr ? sink : "";
}

// PipeWire 0.3 shows every sink in its graph's own format, 32-bit float, whatever format the
// sink was asked for; PulseAudio and PipeWire 1.x keep the one asked for.
SampleEncoding shown_encoding(SampleEncoding asked) {
    const char* kind = std::getenv("THWACK_SOUND_SERVER_KIND");
    const bool old_pipewire = kind != nullptr && std::string_view(kind) == "pipewire" &&
                              pactl("info").find("on PipeWire 0.") != std::string::npos;
    return old_pipewire ? SampleEncoding::F32 : asked;
}

class PulseHost : public testing::Test {
  protected:
    void SetUp() override {
        if (default_sink().empty()) {
            GTEST_SKIP() << "run under scripts/with-sound-server";
        }
        host = make_pulse_audio_host(pulse_library());
    }

    std::string load_sink(const std::string& name, const std::string& options) {
        return load_null_sink(*host, name, options);
    }
    std::unique_ptr<AudioHost> host;
};

TEST_F(PulseHost, TheDefaultDeviceIsTheDefaultSinkInItsOwnFormat) {
    const auto device = host->default_output_device();
    ASSERT_TRUE(device);
    // Named as the server's default rather than as today's default sink, so that a stream
    // on it follows the user's choice of output.
    EXPECT_EQ(device->id, "@DEFAULT_SINK@");
    const auto format = host->default_format(*device);
    ASSERT_TRUE(format);
    EXPECT_EQ(*format, (DeviceFormat{2, 48'000, SampleEncoding::F32}));
    const auto description = host->describe(*device);
    ASSERT_TRUE(description);
    ASSERT_TRUE(description->adapter_name);
    EXPECT_NE(*description->adapter_name, "null");
}

TEST_F(PulseHost, DevicesAreTheSinksInTheServersOrder) {
    const std::string module = load_sink("second", "rate=44100 channels=1 format=s16le");
    auto fresh = make_pulse_audio_host(pulse_library());
    const auto devices = fresh->output_devices();
    EXPECT_TRUE(unload_module(module));
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2U);
    EXPECT_EQ((*devices)[0].id, default_sink());
    EXPECT_EQ((*devices)[1].id, "second");
}

TEST_F(PulseHost, ASinksFormatAndRangesFollowItsSampleSpecification) {
    const std::string module = load_sink("mono", "rate=44100 channels=1 format=s16le");
    const auto format = host->default_format({"mono"});
    const auto ranges = host->supported_formats({"mono"});
    EXPECT_TRUE(unload_module(module));
    ASSERT_TRUE(format);
    EXPECT_EQ(*format, (DeviceFormat{1, 44'100, shown_encoding(SampleEncoding::I16)}));
    ASSERT_TRUE(ranges);
    ASSERT_FALSE(ranges->empty());
    EXPECT_EQ(ranges->front(), (FormatRange{1, 44'100, 44'100, SampleEncoding::F32}));
}

TEST_F(PulseHost, AMissingSinkIsNotAvailable) {
    const AudioDevice missing{"no_such_sink"};
    EXPECT_EQ(host->describe(missing).error(), GONE);
    EXPECT_EQ(host->default_format(missing).error(), GONE);
    EXPECT_EQ(host->supported_formats(missing).error(), GONE);
    RenderProbe probe;
    const auto stream =
        host->build_stream(missing, {2, 48'000, 2'048, SampleEncoding::F32}, probe.feed(8));
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), GONE);
    EXPECT_TRUE(probe.marker.expired()) << "a failed build lets its feed go";
}

TEST_F(PulseHost, EncodingsTheServerCannotTakeAreAnUnsupportedConfig) {
    RenderProbe probe;
    const auto stream = host->build_stream({default_sink()},
                                           {2, 48'000, 2'048, SampleEncoding::I64}, probe.feed(16));
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().kind, DeviceErrorKind::StreamConfigNotSupported);
}

TEST_F(PulseHost, AStreamFillsAtMostItsFrameCountBeforeStartingAndWholeFramesAfter) {
    RenderProbe probe;
    auto stream = host->build_stream({default_sink()}, {2, 48'000, 2'048, SampleEncoding::F32},
                                     probe.feed(8));
    ASSERT_TRUE(stream) << stream.error().text();
    std::this_thread::sleep_for(200ms);
    // The server asks for its share of the requested length (it keeps the rest in its own
    // buffer), and no more until it plays.
    const std::size_t filled = probe.bytes.load();
    EXPECT_GT(filled, 0U);
    EXPECT_LE(filled, 2'048U * 8U);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(probe.bytes.load(), filled);
    ASSERT_TRUE((*stream)->start());
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(probe.bytes.load(), 2'048U * 8U * 4U);
    EXPECT_FALSE(probe.ragged.load());
    (*stream)->stop();
    EXPECT_TRUE(probe.marker.expired());
    const std::size_t calls = probe.calls.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(probe.calls.load(), calls) << "nothing renders after stop";
    EXPECT_EQ(probe.faults.load(), 0);
}

// A hit just before quitting: the stream asks the server where its speaker is, and stops
// before the answer comes.
TEST_F(PulseHost, AStreamStoppedWhileItAsksWhereTheSpeakerIsStopsCleanly) {
    for (int run = 0; run < 30; ++run) {
        RenderProbe probe;
        FeedCalls calls = probe.calls_for(8);
        calls.place = [](std::span<std::byte> /*recent*/, const RenderTiming& /*timing*/) {
            return false;
        };
        auto stream = host->build_stream({default_sink()}, {2, 48'000, 2'048, SampleEncoding::F32},
                                         probe.feed(std::move(calls)));
        ASSERT_TRUE(stream) << stream.error().text();
        ASSERT_TRUE((*stream)->start());
        std::this_thread::sleep_for(100ms);  // playing, so the question is asked
        (*stream)->voice_waiting();
        // Long enough for the question to leave, mostly too short for its answer.
        std::this_thread::sleep_for(std::chrono::microseconds(20 * (run % 10)));
        (*stream)->stop();
        EXPECT_TRUE(probe.marker.expired());
    }
}

TEST_F(PulseHost, ARemovedSinkIsOneDeviceGoneFaultAndTheRenderingEnds) {
    const std::string module = load_sink("doomed", "rate=48000 channels=2 format=float32le");
    RenderProbe probe;
    auto stream =
        host->build_stream({"doomed"}, {2, 48'000, 2'048, SampleEncoding::F32}, probe.feed(8));
    ASSERT_TRUE(stream) << stream.error().text();
    ASSERT_TRUE((*stream)->start());
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(unload_module(module));
    EXPECT_TRUE(eventually([&] { return probe.faults.load() > 0; }));
    EXPECT_EQ(probe.faults.load(), 1);
    EXPECT_EQ(probe.last_fault, GONE);
    // The output thread lets the feed go right after telling it.
    EXPECT_TRUE(eventually([&] { return probe.marker.expired(); }))
        << "the feed is let go after a fault";
    (*stream)->stop();
    EXPECT_EQ(probe.faults.load(), 1);
}

TEST_F(PulseHost, TheFallBackSearchOpensTheNullSink) {
    expect_the_fall_back_search_opens_the_null_sink(std::move(host));
}

}  // namespace

// Kills its server, so CTest runs it on its own one.
TEST(PulseHostLostServer, AListingCutShortByALostServerIsToldAsTheServersFailure) {
    const char* server_pid = std::getenv("THWACK_PULSE_SERVER_PID");
    if (server_pid == nullptr) {
        GTEST_SKIP() << "run under scripts/with-sound-server";
    }
    auto host = make_pulse_audio_host(pulse_library());
    ASSERT_TRUE(host->default_output_device());  // connected
    ASSERT_EQ(kill(static_cast<pid_t>(std::stol(server_pid)), SIGKILL), 0);
    std::this_thread::sleep_for(300ms);

    std::vector<std::string> lines;
    auto output = AudioOutput::open_default(
        *host, [&lines](std::string_view line) { lines.emplace_back(line); });
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().text(), "NoDevice");
    EXPECT_EQ(lines, std::vector<std::string>{"error getting list of output devices: A "
                                              "backend-specific error has occurred: "
                                              "Connection terminated\n"});
}
