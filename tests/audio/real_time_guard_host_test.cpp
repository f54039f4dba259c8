// The real-time guard through a real host: ALSA's output thread on a null device renders a
// feed that does what may wait inside render, and the guard names it once the stream has
// stopped. And a system call the guard catches is still made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>  // setenv
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/alsa/host.hpp"
#include "audio/alsa/library.hpp"
#include "support/probe_feed.hpp"
#include "support/real_time_feed.hpp"

namespace {

using testing::Contains;
using testing::StartsWith;

int* volatile planted = nullptr;
std::mutex planted_lock;

struct PlantedInRender {
    std::string name;
    std::function<void()> act;
    std::vector<std::string> caught;  // the first catch starts with one of these, by build
};

class ThroughAlsa : public testing::TestWithParam<PlantedInRender> {
  protected:
    static void SetUpTestSuite() {
        config_path_ = std::filesystem::temp_directory_path() /
                       ("thwack-real-time-guard-" + std::to_string(getpid()) + ".conf");
        std::ofstream(config_path_) << "pcm.!default { type plug slave.pcm { type null } }\n";
        setenv("ALSA_CONFIG_PATH", config_path_.c_str(), 1);
    }
    static void TearDownTestSuite() { std::filesystem::remove(config_path_); }
    static inline std::filesystem::path config_path_;
};

TEST_P(ThroughAlsa, AFaultPlantedInRenderIsReportedAfterTheStreamStops) {
    const PlantedInRender& fault = GetParam();
    ASSERT_NE(alsa_library(), nullptr);
    if (fault.name == "SystemCall" && !real_time_system_calls_checked()) {
        GTEST_SKIP() << "this build checks " << real_time_checks();
    }
    auto host = make_alsa_audio_host(alsa_library());
    auto log = std::make_shared<RealTimeLog>();
    std::atomic<int> renders{0};
    auto stream = host->build_stream(
        {"default"}, {2, 48'000, 2'048, SampleEncoding::F32},
        real_time_checked(probe_feed({.render =
                                          [&](std::span<std::byte> /*buffer*/,
                                              std::optional<RenderTiming> /*timing*/) {
                                              if (renders++ == 3) {
                                                  fault.act();
                                              }
                                          }}),
                          log));
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->start());
    while (renders.load() < 10) {
        std::this_thread::yield();
    }
    (*stream)->stop();
    stream->reset();
    delete planted;
    planted = nullptr;
    const std::vector<std::string> lines = log->lines();
    ASSERT_FALSE(lines.empty()) << real_time_checks();
    bool named = false;
    for (const std::string& what : fault.caught) {
        named = named || lines.front().starts_with("render: " + what);
    }
    EXPECT_TRUE(named) << log->report();
}

INSTANTIATE_TEST_SUITE_P(
    Guard, ThroughAlsa,
    testing::Values(PlantedInRender{"Allocation",
                                    [] { planted = new int(1); },
                                    {"operator new (4 bytes)", "allocation (4 bytes)"}},
                    PlantedInRender{"MutexLock",
                                    [] { const std::lock_guard lock(planted_lock); },
                                    {"pthread_mutex_lock"}},
                    PlantedInRender{"SystemCall", [] { (void)getppid(); }, {"system call"}}),
    [](const testing::TestParamInfo<PlantedInRender>& info) { return info.param.name; });

// The call runs on as it would have: made by the guard's handler, its result handed back.
TEST(Guard, ASystemCallIsCaughtAndStillMade) {
    if (!real_time_system_calls_checked()) {
        GTEST_SKIP() << "this build checks " << real_time_checks();
    }
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    RealTimeLog log;
    long written = 0;
    {
        const RealTimeScope guard(log, "place");
        written = write(ends[1], "tick", 4);
        (void)std::chrono::steady_clock::now();  // a clock read never waits
    }
    char read_back[4] = {};
    EXPECT_EQ(read(ends[0], read_back, 4), 4);
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(written, 4);
    EXPECT_EQ(std::string(read_back, 4), "tick");
    EXPECT_THAT(log.lines(), testing::ElementsAre("place: system call write"));
}

}  // namespace
