// The ALSA host's own contract, on devices made of ALSA's plugins in a private configuration
// (ALSA_CONFIG_PATH replaces the system's whole alsa.conf): the format choice on a device
// that takes anything, the name hints, the output thread's life, and on the tests' fake card
// (tests/support/fake_card) where the thread writes what a voice brings into the queue.
#include <gtest/gtest.h>
#include <stdlib.h>  // setenv
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "audio/alsa/host.hpp"
#include "audio/alsa/library.hpp"
#include "mixer/render_timing.hpp"
#include "support/probe_feed.hpp"

namespace {

// "default" takes every format through plug; "silent" is null, listed by a hint, as is
// "speaker"; "gone" names a card that is not there. "card" is the fake card, whose queue can
// be taken back; "no_rewind" the card behind the rate plugin, which can take back nothing.
// Neither has a hint.
constexpr const char* CONFIG = R"(
pcm.!default { type plug slave.pcm { type null } }
pcm.silent { type null hint { show on description "Nothing" } }
pcm.speaker { type plug slave.pcm { type null } hint { show on description "Speaker" } }
pcm.gone { type hw card 7 hint { show on description "Unplugged" } }
)";

const std::filesystem::path TEMP = std::filesystem::temp_directory_path();
const std::string PID = std::to_string(getpid());
const std::filesystem::path CARD_RECORD = TEMP / ("thwack-alsa-host-card-" + PID + ".raw");
const std::filesystem::path NO_REWIND_RECORD =
    TEMP / ("thwack-alsa-host-no-rewind-" + PID + ".raw");

std::string fake_cards() {
    std::ostringstream text;
    text << "pcm_type.fake_card { lib \"" << FAKE_CARD_PLUGIN << "\" }\n"
         << "pcm.card { type fake_card record \"" << CARD_RECORD.string() << "\" }\n"
         << "pcm.no_rewind { type rate converter \"linear\" slave { rate 48000 pcm { type "
            "fake_card formats [ S16_LE ] record \""
         << NO_REWIND_RECORD.string() << "\" } } }\n";
    return text.str();
}

// What a fake card played: each frame's first channel, and when the frames played.
struct CardRecording {
    std::vector<float> samples;
    std::vector<std::pair<std::uint64_t, std::int64_t>> starts;  // frame, ns: each next later
    std::vector<std::string> events;                             // in order: start, pause...

    // When `frame` played.
    Instant instant_of(std::uint64_t frame) const {
        auto segment = starts.front();
        for (const auto& start : starts) {
            if (start.first <= frame) {
                segment = start;
            }
        }
        return Instant(std::chrono::nanoseconds(segment.second)) +
               duration_of_frames(frame - segment.first, 48'000);
    }
    // The first frame that sounds, or none.
    std::optional<std::uint64_t> first_sounding() const {
        for (std::size_t frame = 0; frame < samples.size(); ++frame) {
            if (std::abs(samples[frame]) > 0.25F) {
                return frame;
            }
        }
        return std::nullopt;
    }
};

// The recording of a stereo card in 32-bit float or 16-bit integers.
CardRecording read_card(const std::filesystem::path& record, SampleEncoding encoding) {
    const std::size_t frame_bytes = bytes_per_sample(encoding) * 2;
    CardRecording recording;
    std::ifstream log(record.string() + ".log");
    for (std::string line; std::getline(log, line);) {
        std::istringstream words(line);
        std::string what;
        std::uint64_t offset = 0;
        std::int64_t ns = 0;
        words >> what >> offset >> ns;
        recording.events.push_back(what);
        if (what == "start") {
            recording.starts.emplace_back(offset / frame_bytes, ns);
        }
    }
    std::ifstream raw(record, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(raw)),
                                  std::istreambuf_iterator<char>());
    for (std::size_t at = 0; at + frame_bytes <= bytes.size(); at += frame_bytes) {
        if (encoding == SampleEncoding::F32) {
            float sample = 0;
            std::memcpy(&sample, bytes.data() + at, sizeof sample);
            recording.samples.push_back(sample);
        } else {
            std::int16_t sample = 0;
            std::memcpy(&sample, bytes.data() + at, sizeof sample);
            recording.samples.push_back(static_cast<float>(sample) / 32'768.0F);
        }
    }
    return recording;
}

// Waits up to two seconds for `done`.
template <class Done>
bool eventually(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A mark of sound in the first frame of `buffer`, which holds frames of two channels.
void mark(std::span<std::byte> buffer, SampleEncoding encoding) {
    if (encoding == SampleEncoding::F32) {
        const float half = 0.5F;
        std::memcpy(buffer.data(), &half, sizeof half);
        std::memcpy(buffer.data() + sizeof half, &half, sizeof half);
    } else {
        const std::int16_t half = 16'384;
        std::memcpy(buffer.data(), &half, sizeof half);
        std::memcpy(buffer.data() + sizeof half, &half, sizeof half);
    }
}

class AlsaHost : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const auto path = std::filesystem::temp_directory_path() /
                          ("thwack-alsa-host-test-" + std::to_string(getpid()) + ".conf");
        std::ofstream(path) << CONFIG << fake_cards();
        setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
        config_path_ = path;
    }
    static void TearDownTestSuite() {
        std::filesystem::remove(config_path_);
        for (const auto& record : {CARD_RECORD, NO_REWIND_RECORD}) {
            std::filesystem::remove(record);
            std::filesystem::remove(record.string() + ".log");
        }
    }

    void SetUp() override {
        for (const auto& record : {CARD_RECORD, NO_REWIND_RECORD}) {
            std::filesystem::remove(record);
            std::filesystem::remove(record.string() + ".log");
        }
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
// start() until stop(), each render timed by the device; stop() lets go of the feed. The
// null device takes everything at once, so the thread renders as fast as it can here, and
// lets nothing be taken back: every hit is held to the queue's depth, the whole buffer, and
// the millisecond a voice may take on its way.
TEST_F(AlsaHost, TheOutputThreadRendersWholeFramesUntilStoppedThenDropsItsFeed) {
    for (const SampleEncoding encoding :
         {SampleEncoding::F32, SampleEncoding::I16, SampleEncoding::I24, SampleEncoding::U8}) {
        const std::size_t frame_bytes = bytes_per_sample(encoding) * 2;
        auto owned = std::make_shared<int>(0);  // stands for the mixer the feed owns
        std::atomic<std::uint64_t> frames{0};
        std::atomic<bool> whole{true};
        std::atomic<std::size_t> largest{0};
        std::atomic<int> faults{0};
        std::atomic<bool> timed{true};
        std::atomic<bool> at_the_queues_depth{true};
        auto stream = host_->build_stream(
            {"default"}, {2, 44100, 2048, encoding},
            probe_feed(
                {.render =
                     [&, owned](std::span<std::byte> buffer, std::optional<RenderTiming> timing) {
                         whole = whole && buffer.size() % frame_bytes == 0 && !buffer.empty();
                         largest = std::max(largest.load(), buffer.size() / frame_bytes);
                         frames += buffer.size() / frame_bytes;
                         timed = timed && timing.has_value();
                         at_the_queues_depth =
                             at_the_queues_depth && timing &&
                             timing->key_to_sound ==
                                 duration_of_frames(2048, 44100) + std::chrono::milliseconds(1) &&
                             timing->first_frame_heard <= std::chrono::steady_clock::now();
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
        EXPECT_TRUE(timed.load());
        EXPECT_TRUE(at_the_queues_depth.load());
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

constexpr std::chrono::nanoseconds FRAME = duration_of_frames(1, 48'000);
// Two durations a frame apart may differ by a nanosecond more, each rounded down.
constexpr std::chrono::nanoseconds ONE_FRAME_ROUNDED = FRAME + std::chrono::nanoseconds(1);
// The safeguard the stream keeps beyond the card's pointer: 1.33 ms.
constexpr std::uint64_t GUARD_FRAMES = 63;

// The first rewrite a voice brings, as the feed saw it.
struct Rewrite {
    std::atomic<bool> voice{false};  // a voice was sent: the feed has one to place
    std::atomic<int> count{0};
    Instant heard;
    std::chrono::nanoseconds delay{0};
    std::size_t frames = 0;
};

// A feed that renders silence and marks the first frame of the first rewrite.
std::unique_ptr<StreamFeed> marking_feed(Rewrite& rewrite, const std::atomic<bool>& silent) {
    return probe_feed(
        {.render =
             [](std::span<std::byte> buffer, std::optional<RenderTiming>) {
                 std::fill(buffer.begin(), buffer.end(), std::byte{0});
             },
         .place =
             [&rewrite](std::span<std::byte> recent, const RenderTiming& timing) {
                 if (!rewrite.voice.load()) {
                     return false;
                 }
                 std::fill(recent.begin(), recent.end(), std::byte{0});
                 if (rewrite.count.load() == 0) {
                     rewrite.heard = timing.first_frame_heard;
                     rewrite.delay = timing.key_to_sound;
                     rewrite.frames = recent.size() / 8;
                     mark(recent, SampleEncoding::F32);
                 }
                 ++rewrite.count;
                 return true;
             },
         .silent_frames = [&silent]() -> std::uint64_t { return silent.load() ? 1'000'000 : 0; }});
}

// A voice wakes the playing output thread, which takes the card's queue back to the safeguard
// beyond its pointer and has the feed write it again: the rewritten frames play when their
// timing says, and each hit is held to the safeguard and the wake.
TEST_F(AlsaHost, AVoiceIsWrittenIntoTheQueueBeyondTheSafeguardAndPlaysWhenItsTimingSays) {
    Rewrite rewrite;
    const std::atomic<bool> silent{false};
    auto stream = host_->build_stream({"card"}, {2, 48000, 2048, SampleEncoding::F32},
                                      marking_feed(rewrite, silent));
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->start());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const Instant woken = std::chrono::steady_clock::now();
    rewrite.voice = true;
    (*stream)->voice_waiting();
    ASSERT_TRUE(eventually([&] { return rewrite.count.load() > 0; }));
    const Instant placed = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (*stream)->stop();
    stream->reset();

    EXPECT_EQ(rewrite.count.load(), 1);
    // The safeguard and the wake, and the frame the card's delay may round to.
    const auto guard_and_wake =
        duration_of_frames(GUARD_FRAMES, 48'000) + std::chrono::milliseconds(1);
    EXPECT_GE(rewrite.delay, guard_and_wake);
    EXPECT_LE(rewrite.delay, guard_and_wake + FRAME);
    // Most of the queue, all but the safeguard: never a frame the card may have taken.
    EXPECT_GE(rewrite.frames, 1'024U);
    EXPECT_LE(rewrite.frames, 2'048U - GUARD_FRAMES);
    EXPECT_GE(rewrite.heard, woken + duration_of_frames(GUARD_FRAMES - 1, 48'000));
    EXPECT_LE(rewrite.heard, placed + duration_of_frames(GUARD_FRAMES + 1, 48'000));
    const CardRecording recording = read_card(CARD_RECORD, SampleEncoding::F32);
    const std::optional<std::uint64_t> marked = recording.first_sounding();
    ASSERT_TRUE(marked);
    EXPECT_LE(std::chrono::abs(recording.instant_of(*marked) - rewrite.heard), FRAME);
    EXPECT_EQ(std::count(recording.events.begin(), recording.events.end(), "underrun"), 0);
}

// After a rest the card is paused with two periods of silence queued; the voice that wakes it
// is written into them, not behind them.
TEST_F(AlsaHost, TheVoiceThatEndsARestIsWrittenIntoWhatThePauseLeftQueued) {
    Rewrite rewrite;
    std::atomic<bool> silent{false};
    OutputConfig config{2, 48000, 2048, SampleEncoding::F32};
    config.rest_after = std::chrono::milliseconds(50);
    auto stream = host_->build_stream({"card"}, config, marking_feed(rewrite, silent));
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->start());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    silent = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // rested, and paused
    EXPECT_EQ(rewrite.count.load(), 0);
    silent = false;
    const Instant woken = std::chrono::steady_clock::now();
    rewrite.voice = true;
    (*stream)->voice_waiting();
    ASSERT_TRUE(eventually([&] { return rewrite.count.load() > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (*stream)->stop();
    stream->reset();

    const CardRecording recording = read_card(CARD_RECORD, SampleEncoding::F32);
    EXPECT_NE(std::find(recording.events.begin(), recording.events.end(), "pause"),
              recording.events.end());
    // The two periods (and the part of a millisecond the playing down is rounded to), less
    // what played while the card started again.
    EXPECT_LE(rewrite.frames, 1'024U + 48 - GUARD_FRAMES);
    EXPECT_GE(rewrite.frames, 1'024U - GUARD_FRAMES - 96);
    EXPECT_GE(rewrite.heard, woken + duration_of_frames(GUARD_FRAMES - 1, 48'000));
    const std::optional<std::uint64_t> marked = recording.first_sounding();
    ASSERT_TRUE(marked);
    EXPECT_LE(std::chrono::abs(recording.instant_of(*marked) - rewrite.heard), FRAME);
}

// Behind the rate plugin nothing can be taken back: a voice never brings a rewrite, and every
// render is held to one delay, the queue's depth, its frames playing when their timing says.
TEST_F(AlsaHost, ACardThatCannotTakeItsQueueBackHoldsEachVoiceToTheQueuesDepth) {
    std::atomic<int> rewrites{0};
    std::atomic<int> renders{0};
    std::atomic<bool> one_delay{true};
    std::atomic<bool> marking{false};
    std::atomic<bool> marked{false};
    Instant mark_heard;
    std::chrono::nanoseconds delay{0};
    auto stream = host_->build_stream(
        {"no_rewind"}, {2, 48000, 2048, SampleEncoding::I16},
        probe_feed({.render =
                        [&](std::span<std::byte> buffer, std::optional<RenderTiming> timing) {
                            std::fill(buffer.begin(), buffer.end(), std::byte{0});
                            if (!timing) {
                                one_delay = false;
                                return;
                            }
                            if (renders++ == 0) {
                                delay = timing->key_to_sound;
                            }
                            // The card's delay is to the nearest frame.
                            one_delay = one_delay && std::chrono::abs(timing->key_to_sound -
                                                                      delay) <= ONE_FRAME_ROUNDED;
                            if (marking.load() && !marked.load()) {
                                mark(buffer, SampleEncoding::I16);
                                mark_heard = timing->first_frame_heard;
                                marked = true;
                            }
                        },
                    .place =
                        [&](std::span<std::byte>, const RenderTiming&) {
                            ++rewrites;
                            return false;
                        }}));
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->start());
    for (int voice = 0; voice < 5; ++voice) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        (*stream)->voice_waiting();
    }
    marking = true;
    ASSERT_TRUE(eventually([&] { return marked.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (*stream)->stop();
    stream->reset();

    EXPECT_EQ(rewrites.load(), 0);
    EXPECT_TRUE(one_delay.load());
    EXPECT_GE(delay, duration_of_frames(2'048, 48'000) + std::chrono::milliseconds(1));
    const CardRecording recording = read_card(NO_REWIND_RECORD, SampleEncoding::I16);
    const std::optional<std::uint64_t> played = recording.first_sounding();
    ASSERT_TRUE(played);
    EXPECT_LE(std::chrono::abs(recording.instant_of(*played) - mark_heard), FRAME);
}

}  // namespace
