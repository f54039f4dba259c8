// The ALSA host's own contract, on devices made of ALSA's plugins in a private configuration
// (ALSA_CONFIG_PATH replaces the system's whole alsa.conf): the format choice on a device
// that takes anything, the name hints, and the output thread's life.
#include <gtest/gtest.h>
#include <stdlib.h>  // setenv
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/alsa/host.hpp"
#include "audio/alsa/library.hpp"
#include "support/probe_feed.hpp"

namespace {

// "default" takes every format through plug; "silent" is null, listed by a hint, as is
// "speaker"; "gone" names a card that is not there.
constexpr const char* CONFIG = R"(
pcm.!default { type plug slave.pcm { type null } }
pcm.silent { type null hint { show on description "Nothing" } }
pcm.speaker { type plug slave.pcm { type null } hint { show on description "Speaker" } }
pcm.gone { type hw card 7 hint { show on description "Unplugged" } }
)";

class AlsaHost : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const auto path = std::filesystem::temp_directory_path() /
                          ("thwack-alsa-host-test-" + std::to_string(getpid()) + ".conf");
        std::ofstream(path) << CONFIG;
        setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
        config_path_ = path;
    }
    static void TearDownTestSuite() { std::filesystem::remove(config_path_); }

    void SetUp() override {
        ASSERT_NE(alsa_library(), nullptr);
        host_ = make_alsa_audio_host(alsa_library());
    }

    static inline std::filesystem::path config_path_;
    std::unique_ptr<AudioHost> host_;
};

TEST_F(AlsaHost, ADeviceThatTakesAnythingIsOpenedInTwoChannelsAt48kFloat) {
    ASSERT_EQ(host_->default_output_device(), AudioDevice{"default"});
    const auto format = host_->default_format({"default"});
    ASSERT_TRUE(format);
    EXPECT_EQ(*format, (DeviceFormat{2, 48000, SampleEncoding::F32}));
}

TEST_F(AlsaHost, SupportedRangesComeFromTheConfigurationSpaceWithinWhatHardwareGoesTo) {
    const auto ranges = host_->supported_formats({"default"});
    ASSERT_TRUE(ranges);
    // 1 to 32 channels, each with the ten encodings ALSA has a format for, 4 kHz and up.
    EXPECT_EQ(ranges->size(), 32U * 10U);
    EXPECT_EQ(ranges->front(), (FormatRange{1, 4000, 384000, SampleEncoding::F32}));
    EXPECT_NE(std::find(ranges->begin(), ranges->end(),
                        FormatRange{2, 4000, 384000, SampleEncoding::I24}),
              ranges->end());
    EXPECT_EQ(std::count_if(ranges->begin(), ranges->end(),
                            [](const FormatRange& range) {
                                return range.encoding == SampleEncoding::I64 ||
                                       range.encoding == SampleEncoding::U64;
                            }),
              0);
}

TEST_F(AlsaHost, TheDeviceListIsTheOutputHintsInOrderNamedByCardOrByThemselves) {
    const auto devices = host_->output_devices();
    ASSERT_TRUE(devices);
    const std::vector<AudioDevice> expected{{"silent"}, {"speaker"}, {"gone"}};
    EXPECT_EQ(*devices, expected);
    for (const auto& [device, adapter] :
         std::vector<std::pair<std::string, std::string>>{{"null", "null"},
                                                          {"speaker", "speaker"},
                                                          {"hw:CARD=Nowhere,DEV=0", "Nowhere"},
                                                          {"plughw:CARD=X", "X"}}) {
        const auto description = host_->describe({device});
        ASSERT_TRUE(description);
        EXPECT_EQ(description->adapter_name, adapter) << device;
    }
}

TEST_F(AlsaHost, AMissingCardIsNotAvailableAndAnUnwritableConfigIsNotSupported) {
    EXPECT_EQ(host_->default_format({"gone"}).error().kind, DeviceErrorKind::DeviceNotAvailable);
    for (const OutputConfig& config : {OutputConfig{2, 48000, 2048, SampleEncoding::I64},
                                       OutputConfig{0, 48000, 2048}, OutputConfig{2, 0, 2048}}) {
        auto stream = host_->build_stream({"default"}, config, probe_feed({}));
        ASSERT_FALSE(stream);
        EXPECT_EQ(stream.error().kind, DeviceErrorKind::StreamConfigNotSupported);
    }
}

// The output thread renders whole frames, never more than the fixed buffer at once, from
// start() until stop(), with no timing; stop() lets go of the feed. The null device takes
// everything at once, so the thread renders as fast as it can here.
TEST_F(AlsaHost, TheOutputThreadRendersWholeFramesUntilStoppedThenDropsItsFeed) {
    for (const SampleEncoding encoding :
         {SampleEncoding::F32, SampleEncoding::I16, SampleEncoding::I24, SampleEncoding::U8}) {
        const std::size_t frame_bytes = bytes_per_sample(encoding) * 2;
        auto owned = std::make_shared<int>(0);  // stands for the mixer the feed owns
        std::atomic<std::uint64_t> frames{0};
        std::atomic<bool> whole{true};
        std::atomic<std::size_t> largest{0};
        std::atomic<int> faults{0};
        std::atomic<bool> timed{false};
        auto stream = host_->build_stream(
            {"default"}, {2, 44100, 2048, encoding},
            probe_feed(
                {.render =
                     [&, owned](std::span<std::byte> buffer, std::optional<RenderTiming> timing) {
                         whole = whole && buffer.size() % frame_bytes == 0 && !buffer.empty();
                         largest = std::max(largest.load(), buffer.size() / frame_bytes);
                         frames += buffer.size() / frame_bytes;
                         timed = timed || timing.has_value();
                     },
                 .fail = [&faults](const DeviceError&) { ++faults; }}));
        ASSERT_TRUE(stream);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(frames.load(), 0U);  // nothing before start()
        ASSERT_TRUE((*stream)->start());
        while (frames.load() < 48'000) {
            std::this_thread::yield();
        }
        (*stream)->stop();
        const std::uint64_t at_stop = frames.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(frames.load(), at_stop);
        EXPECT_TRUE(whole.load());
        EXPECT_EQ(largest.load(), 2048U);
        EXPECT_EQ(faults.load(), 0);
        EXPECT_FALSE(timed.load()) << "ALSA cannot tell when its sound is heard";
        EXPECT_EQ(owned.use_count(), 1);  // the feed is gone
        (*stream)->stop();                // a second stop does nothing
        stream->reset();
    }
}

TEST_F(AlsaHost, AStreamStoppedBeforeItStartsNeverRendersAndLetsGo) {
    auto owned = std::make_shared<int>(0);
    std::atomic<int> renders{0};
    auto stream = host_->build_stream(
        {"default"}, {2, 48000, 2048, SampleEncoding::F32},
        probe_feed({.render = [&renders, owned](std::span<std::byte>, std::optional<RenderTiming>) {
            ++renders;
        }}));
    ASSERT_TRUE(stream);
    (*stream)->stop();
    EXPECT_EQ(renders.load(), 0);
    EXPECT_EQ(owned.use_count(), 1);
}

}  // namespace
