// The WASAPI host against a real audio engine: Wine's, playing into the null sink of a
// private PulseAudio server (run under scripts/with-sound-server).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "audio/audio_host.hpp"
#include "support/probe_feed.hpp"
#include "support/real_time_expect.hpp"
#include "support/real_time_feed.hpp"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t STEREO_FLOAT_FRAME_BYTES = 8;

class WasapiHost : public testing::Test {
  protected:
    std::unique_ptr<AudioHost> host = make_platform_audio_host();
};

TEST_F(WasapiHost, TheDefaultEndpointIsOneOfTheActiveOnesAndAllHaveAdapterNames) {
    const auto chosen = host->default_output_device();
    ASSERT_TRUE(chosen.has_value());
    const auto devices = host->output_devices();
    ASSERT_TRUE(devices.ok());
    EXPECT_NE(std::find(devices->begin(), devices->end(), *chosen), devices->end());
    for (const AudioDevice& device : *devices) {
        const auto description = host->describe(device);
        ASSERT_TRUE(description.ok()) << device.id;
        ASSERT_TRUE(description->adapter_name.has_value()) << device.id;
        EXPECT_FALSE(description->adapter_name->empty()) << device.id;
    }
}

TEST_F(WasapiHost, TheDefaultFormatIsTheEnginesMixFormatAndIsAmongTheSupportedOnes) {
    const auto chosen = host->default_output_device();
    ASSERT_TRUE(chosen.has_value());
    const auto format = host->default_format(*chosen);
    ASSERT_TRUE(format.ok());
    EXPECT_EQ(*format, (DeviceFormat{2, 48'000, SampleEncoding::F32}));
    const auto ranges = host->supported_formats(*chosen);
    ASSERT_TRUE(ranges.ok());
    const FormatRange mix{2, 48'000, 48'000, SampleEncoding::F32};
    EXPECT_NE(std::find(ranges->begin(), ranges->end(), mix), ranges->end());
}

// What the output thread saw; shared so that the feed can own a reference.
struct RenderLog {
    std::atomic<int> calls{0};
    std::atomic<bool> ragged{false};     // a buffer that was not whole frames
    std::atomic<bool> oversized{false};  // more than the requested buffer at once
    std::atomic<bool> on_main{false};    // called on the thread that built the stream
    std::atomic<bool> untimed{false};    // given no timing, though the engine has its clock
    // A first frame dated before the render, or further after it than the whole requested
    // buffer and a generous latency: not on the key's clock.
    std::atomic<bool> misdated{false};
    std::thread::id main_thread = std::this_thread::get_id();
};

TEST_F(WasapiHost, AStreamFillsWholeFramesOnItsOwnThreadUntilStopped) {
    const auto chosen = host->default_output_device();
    ASSERT_TRUE(chosen.has_value());
    const OutputConfig config{2, 48'000, 2'048, SampleEncoding::F32};
    auto log = std::make_shared<RenderLog>();
    std::atomic<int> faults{0};
    const auto real_time = std::make_shared<RealTimeLog>();
    auto stream = host->build_stream(
        *chosen, config,
        probe_feed({.render =
                        [log](std::span<std::byte> buffer, std::optional<RenderTiming> timing) {
                            log->calls++;
                            log->ragged =
                                log->ragged || buffer.size() % STEREO_FLOAT_FRAME_BYTES != 0;
                            log->oversized =
                                log->oversized || buffer.size() > 2'048 * STEREO_FLOAT_FRAME_BYTES;
                            log->on_main =
                                log->on_main || std::this_thread::get_id() == log->main_thread;
                            log->untimed = log->untimed || !timing.has_value();
                            if (timing) {
                                const auto ahead =
                                    timing->first_frame_heard - std::chrono::steady_clock::now();
                                log->misdated = log->misdated || ahead < 0ms || ahead > 250ms;
                            }
                            std::fill(buffer.begin(), buffer.end(), std::byte{0});
                        },
                    .fail = [&faults](const DeviceError&) { faults++; }},
                   real_time));
    ASSERT_TRUE(stream.ok()) << stream.error().text();
    ASSERT_TRUE((*stream)->start().ok());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (log->calls < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    (*stream)->stop();
    const int calls_at_stop = log->calls;
    EXPECT_GE(calls_at_stop, 5);
    EXPECT_FALSE(log->ragged);
    EXPECT_FALSE(log->oversized);
    EXPECT_FALSE(log->on_main);
    EXPECT_FALSE(log->untimed);
    EXPECT_FALSE(log->misdated);
    EXPECT_EQ(faults, 0);
    // Stopped means stopped, and the feed with what it owned is gone.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log->calls, calls_at_stop);
    EXPECT_EQ(log.use_count(), 1);
    (*stream)->stop();  // a second stop is harmless
    expect_real_time(*real_time);
}

TEST_F(WasapiHost, AFormatTheEngineRefusesFailsToBuild) {
    const auto chosen = host->default_output_device();
    ASSERT_TRUE(chosen.has_value());
    // Signed 24-bit in a 32-bit word has no WASAPI form in this host.
    const OutputConfig config{2, 48'000, 2'048, SampleEncoding::I24};
    auto stream = host->build_stream(*chosen, config, probe_feed({}));
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error().kind, DeviceErrorKind::StreamConfigNotSupported);
}

}  // namespace
