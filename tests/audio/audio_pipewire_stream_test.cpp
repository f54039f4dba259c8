// What the PipeWire stream works out for itself: where each cycle's buffer stands in time,
// the quantum it asks for, the positions of its channels, the default sink's name in the
// session manager's metadata, and the figures it keeps of its cycles.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <spa/param/audio/raw.h>

#include "audio/pipewire/cycle_watch.hpp"
#include "audio/pipewire/graph.hpp"
#include "audio/pipewire/stream.hpp"

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

struct TimingCase {
    std::int64_t now_ns;
    spa_fraction rate;  // the graph's
    std::int64_t delay;
    std::uint64_t frames;  // in this cycle's buffer, at the stream's rate
    std::uint32_t stream_rate;
    nanoseconds heard_after_now;
    nanoseconds key_to_sound;
};

class CycleTimingTable : public testing::TestWithParam<TimingCase> {};

// D is one buffer, the graph's delay to the device and a quarter of a millisecond.
TEST_P(CycleTimingTable, TheFirstFrameIsHeardAfterTheGraphsDelayAndDHoldsTheBufferToo) {
    const TimingCase& c = GetParam();
    pw_time time{};
    time.now = c.now_ns;
    time.rate = c.rate;
    time.delay = c.delay;
    const std::optional<RenderTiming> timing = cycle_timing(time, c.frames, c.stream_rate);
    ASSERT_TRUE(timing);
    EXPECT_EQ(timing->first_frame_heard.time_since_epoch(),
              nanoseconds(c.now_ns) + c.heard_after_now);
    EXPECT_EQ(timing->key_to_sound, c.key_to_sound);
}

INSTANTIATE_TEST_SUITE_P(
    Cycles, CycleTimingTable,
    testing::Values(
        // 128 frames at 48 kHz, nothing between the graph and its device.
        TimingCase{1'000'000'000, {1, 48'000}, 0, 128, 48'000, 0ns, 2'666'666ns + 250us},
        // A card holding 256 frames: heard 5.3 ms on, and D grows by as much.
        TimingCase{5'000'000'000,
                   {1, 48'000},
                   256,
                   128,
                   48'000,
                   5'333'333ns,
                   2'666'666ns + 5'333'333ns + 250us},
        // A 256-frame quantum.
        TimingCase{7, {1, 48'000}, 0, 256, 48'000, 0ns, 5'333'333ns + 250us},
        // A graph at 44.1 kHz, its delay in its own rate.
        TimingCase{42, {1, 44'100}, 441, 118, 44'100, 10ms, 2'675'736ns + 10ms + 250us}));

TEST(CycleTiming, AGraphWhoseClockHasNotRunGivesNoTiming) {
    pw_time time{};
    EXPECT_EQ(cycle_timing(time, 128, 48'000), std::nullopt);
    time.now = 1'000;
    EXPECT_EQ(cycle_timing(time, 128, 48'000), std::nullopt) << "no rate yet";
    time.rate = {1, 48'000};
    EXPECT_NE(cycle_timing(time, 128, 48'000), std::nullopt);
}

TEST(StreamNodeLatency, ThePowerOfTwoNearestTheSameTimeAtEveryRateAndLongerForATimeSharedThread) {
    EXPECT_EQ(stream_node_latency(48'000, true), "128/48000");
    EXPECT_EQ(stream_node_latency(96'000, true), "256/96000");
    EXPECT_EQ(stream_node_latency(44'100, true), "128/44100");
    EXPECT_EQ(stream_node_latency(22'050, true), "64/22050");
    EXPECT_EQ(stream_node_latency(88'200, true), "256/88200");
    EXPECT_EQ(stream_node_latency(192'000, true), "512/192000");
    EXPECT_EQ(stream_node_latency(100, true), "1/100");
    EXPECT_EQ(stream_node_latency(48'000, false), "512/48000");
    EXPECT_EQ(stream_node_latency(44'100, false), "512/44100");
}

// The versions libpipewire reports, and which configuration a stream loads with each: the
// real-time one before 1.4, the default from 1.4 on; a version that cannot be read is taken
// for an old one.
TEST(StreamConfigName, ClientRtBeforeOneFourAndTheDefaultFromThen) {
    const struct {
        const char* version;
        const char* config;
    } cases[] = {
        {"0.3.65", "client-rt.conf"}, {"1.0.5", "client-rt.conf"}, {"1.2.7", "client-rt.conf"},
        {"1.3.83", "client-rt.conf"}, {"1.4.0", "client.conf"},    {"1.4.2", "client.conf"},
        {"1.10.0", "client.conf"},    {"2.0", "client.conf"},      {"1", "client-rt.conf"},
        {"", "client-rt.conf"},       {"x.y", "client-rt.conf"},   {nullptr, "client-rt.conf"},
    };
    for (const auto& [version, config] : cases) {
        EXPECT_STREQ(stream_config_name(version), config) << (version ? version : "null");
    }
}

TEST(StreamPositions, TheSinksOwnLayoutWhenTheCountsMatchElseFrontLeftAndRightFirst) {
    const std::vector<std::uint32_t> five_one = {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR,
                                                 SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR,
                                                 SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_LFE};
    EXPECT_EQ(stream_positions(6, five_one), five_one);
    EXPECT_EQ(stream_positions(2, five_one),
              (std::vector<std::uint32_t>{SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR}));
    EXPECT_EQ(stream_positions(1, five_one), std::vector<std::uint32_t>{SPA_AUDIO_CHANNEL_MONO});
    EXPECT_EQ(stream_positions(4, {}),
              (std::vector<std::uint32_t>{SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR,
                                          SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR}));
    const std::vector<std::uint32_t> ten = stream_positions(10, {});
    ASSERT_EQ(ten.size(), 10U);
    EXPECT_EQ(ten[8], SPA_AUDIO_CHANNEL_AUX0);
    EXPECT_EQ(ten[9], SPA_AUDIO_CHANNEL_AUX0 + 1);
}

TEST(DefaultSinkMetadata, TheNameIsReadFromTheJsonObject) {
    struct Case {
        const char* value;
        std::optional<std::string> name;
    };
    for (const Case& c : {
             Case{R"({"name":"thwack_sink"})", "thwack_sink"},
             Case{R"({ "name": "alsa_output.pci-0000_00_1f.3.analog-stereo" })",
                  "alsa_output.pci-0000_00_1f.3.analog-stereo"},
             Case{R"({"other":{"name":"no"},"name":"yes"})", "yes"},
             Case{R"({"name":""})", std::nullopt},
             Case{R"({"other":"x"})", std::nullopt},
             Case{"thwack_sink", std::nullopt},
             Case{"", std::nullopt},
         }) {
        EXPECT_EQ(sink_name_in(c.value), c.name) << c.value;
    }
}

struct Cycle {
    std::int64_t start_ns;
    std::int64_t entry_ns;
    std::int64_t exit_ns;
    std::int64_t ticks;
};

// The figures as the latency benchmark reads them: key=value, space-separated.
std::map<std::string, std::int64_t> figures_of(const std::vector<Cycle>& cycles) {
    CycleWatch watch;
    for (const Cycle& cycle : cycles) {
        watch.note(cycle.start_ns, cycle.entry_ns, cycle.exit_ns, cycle.ticks, 128);
    }
    std::map<std::string, std::int64_t> figures;
    std::istringstream fields(watch.text());
    for (std::string field; fields >> field;) {
        const std::size_t equals = field.find('=');
        figures[field.substr(0, equals)] = std::stoll(field.substr(equals + 1));
    }
    return figures;
}

// A cycle every 2,666,666 ns of 128 ticks; each callback entered 100 us into its cycle and
// taking 30 us, but where a case says otherwise.
constexpr std::int64_t QUANTUM_NS = 2'666'666;

Cycle on_time(std::int64_t index) {
    const std::int64_t start = 1'000'000'000 + index * QUANTUM_NS;
    return {start, start + 100'000, start + 130'000, index * 128};
}

TEST(CycleWatch, TheLargestDelaysAndTheCyclesMissedAreKeptAcrossTheRun) {
    std::vector<Cycle> cycles = {on_time(0), on_time(1), on_time(2)};
    // Entered late, 2 ms into its cycle; then a callback that takes 1.5 ms.
    Cycle late = on_time(3);
    late.entry_ns = late.start_ns + 2'000'000;
    late.exit_ns = late.entry_ns + 30'000;
    Cycle slow = on_time(4);
    slow.exit_ns = slow.entry_ns + 1'500'000;
    cycles.push_back(late);
    cycles.push_back(slow);
    // Cycles 5 and 6 never reach the callback.
    cycles.push_back(on_time(7));
    const auto figures = figures_of(cycles);
    EXPECT_EQ(figures.at("cycles"), 6);
    EXPECT_EQ(figures.at("missed"), 2);
    EXPECT_EQ(figures.at("entry_max_ns"), 2'000'000);
    EXPECT_EQ(figures.at("entry_max_at"), late.start_ns);
    EXPECT_EQ(figures.at("callback_max_ns"), 1'500'000);
    EXPECT_EQ(figures.at("callback_max_at"), slow.start_ns);
    EXPECT_EQ(figures.at("interval_max_ns"), 3 * QUANTUM_NS);
    EXPECT_EQ(figures.at("interval_max_at"), on_time(7).start_ns);
}

// A stream that rested and woke again finds the graph's ticks far on: no cycle of its own
// was missed, and the time it rested is no interval between two callbacks.
TEST(CycleWatch, ARestIsNeitherMissedCyclesNorALongInterval) {
    const auto figures = figures_of({on_time(0), on_time(1), on_time(5'000), on_time(5'001)});
    EXPECT_EQ(figures.at("cycles"), 4);
    EXPECT_EQ(figures.at("missed"), 0);
    EXPECT_EQ(figures.at("interval_max_ns"), QUANTUM_NS);
}

}  // namespace
