// The WASAPI output stream against a scripted endpoint: which call initialises it, how much
// sound its output thread keeps queued, and the scheduling class that thread runs in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/wasapi/stream.hpp"
#include "support/probe_feed.hpp"
#include "support/simulated_wasapi_win32.hpp"

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

constexpr std::size_t STEREO_FLOAT_FRAME_BYTES = 8;
const OutputConfig MIX_CONFIG{2, 48'000, 2'048, SampleEncoding::F32};

// What the output thread did through the scheduler's calls; the calls are plain functions,
// so they report here.
struct ThreadClassLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::thread::id taken_on;
    std::thread::id given_back_on;
    bool refuse = false;
};
// Shared by the whole program and written by every stream built with WATCHED_CLASS, so entries
// carry over between tests until the ThreadClass fixture clears them.
ThreadClassLog thread_class_log;
// Any handle but null: only the stream's passing it back is checked.
HANDLE const PRO_AUDIO_TASK = reinterpret_cast<HANDLE>(0x5a);

// Runs on the stream's output thread. Copying the wide name character by character is enough
// because the expected task name is plain ASCII. A refusal returns null with the last error set,
// as the real call does.
HANDLE WINAPI take_task(LPCWSTR task, LPDWORD index) {
    const std::scoped_lock lock(thread_class_log.mutex);
    const std::wstring name(task);
    thread_class_log.calls.push_back("take " + std::string(name.begin(), name.end()));
    thread_class_log.taken_on = std::this_thread::get_id();
    if (thread_class_log.refuse) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return nullptr;
    }
    *index = 1;
    return PRO_AUDIO_TASK;
}

BOOL WINAPI give_back_task(HANDLE task) {
    const std::scoped_lock lock(thread_class_log.mutex);
    // A handle other than the one take_task returned is logged under different text, so the
    // ElementsAre check on the calls fails.
    thread_class_log.calls.push_back(task == PRO_AUDIO_TASK ? "give back" : "give back a stranger");
    thread_class_log.given_back_on = std::this_thread::get_id();
    return TRUE;
}

constexpr ThreadClassCalls WATCHED_CLASS{&take_task, &give_back_task};

// What the feed was handed; shared so that the feed can own a reference.
struct RenderLog {
    std::atomic<int> calls{0};
    std::atomic<std::size_t> frames{0};
    std::atomic<bool> ragged{false};
    std::atomic<std::thread::id> thread{};
};

struct Playing {
    std::unique_ptr<OutputStream> stream;
    std::shared_ptr<RenderLog> log = std::make_shared<RenderLog>();
    std::atomic<int> faults{0};
    std::atomic<std::uint64_t> silent_frames{0};  // what the feed tells
};

std::unique_ptr<Playing> build(SimulatedEndpoint& endpoint, const OutputConfig& config,
                               ThreadClassCalls thread_class = WATCHED_CLASS) {
    auto playing = std::make_unique<Playing>();
    auto result = build_wasapi_stream(
        endpoint, config,
        probe_feed(
            {.render =
                 [log = playing->log](std::span<std::byte> buffer,
                                      std::optional<RenderTiming> /*timing*/) {
                     log->calls++;
                     log->frames += buffer.size() / STEREO_FLOAT_FRAME_BYTES;
                     log->ragged = log->ragged || buffer.size() % STEREO_FLOAT_FRAME_BYTES != 0;
                     log->thread = std::this_thread::get_id();
                 },
             .fail = [faults = &playing->faults](const DeviceError&) { (*faults)++; },
             .silent_frames = [silent = &playing->silent_frames] { return silent->load(); }}),
        thread_class);
    EXPECT_TRUE(result.ok()) << result.error().text();
    if (result.ok()) {
        playing->stream = std::move(*result);
    }
    return playing;
}

// One way of setting up the engine. set_up must match the complete call list right after start(),
// so an extra or repeated call fails too.
struct EnginePath {
    std::string name;
    EngineScript script;
    OutputConfig config;
    std::vector<std::string> set_up;  // the calls up to Start
    UINT32 period;                    // the engine period in use, in frames
    UINT32 buffer;                    // the buffer the stream was given
};

EngineScript without_client3() {
    EngineScript script;
    script.offers_client3 = false;
    return script;
}
EngineScript periods_not_implemented() {  // as Wine's engine answers
    EngineScript script;
    script.engine_period_result = E_NOTIMPL;
    return script;
}
EngineScript default_period_only() {  // a driver without low-latency support
    EngineScript script;
    // Equal to the default period of 480 frames at 48 kHz, so there is nothing to gain: the
    // periods are asked for, then the ordinary initialisation is used.
    script.shortest_period = 480;
    return script;
}
EngineScript shared_stream_refused() {
    EngineScript script;
    // The refusal comes from the initialise call itself, after the periods were accepted, so the
    // expected calls show a second activate before the fallback.
    script.shared_stream_result = AUDCLNT_E_ENGINE_PERIODICITY_LOCKED;
    return script;
}
// Units are 100 ns: 100,000 is 10 ms, or 480 frames at 48 kHz. 100,001 gives 480.0048 frames,
// which must round up to 481.
EngineScript period_of(REFERENCE_TIME units) {
    EngineScript script;
    script.offers_client3 = false;
    script.device_period = units;
    return script;
}

// The requested buffer as a duration in 100 ns units, cut down to a whole number: 2,048 frames at
// 48 kHz are 426,666.67 units.
const std::vector<std::string> REQUESTED_DURATION = {"activate", "initialize 426666", "start"};
const std::vector<std::string> ASKED_THEN_REQUESTED_DURATION = {"activate", "engine periods",
                                                                "initialize 426666", "start"};

class EnginePaths : public testing::TestWithParam<EnginePath> {};

TEST_P(EnginePaths, InitialisesThroughTheRightCallAndKeepsItsPeriodsQueued) {
    const EnginePath& path = GetParam();
    SimulatedEndpoint endpoint(path.script);
    auto playing = build(endpoint, path.config);
    ASSERT_TRUE(playing->stream);
    ASSERT_TRUE(playing->stream->start().ok());
    EXPECT_THAT(endpoint.calls(), ElementsAreArray(path.set_up));
    EXPECT_EQ(endpoint.buffer_frames(), path.buffer);

    // The first wakeup fills the empty buffer to the target; each later one tops it up again
    // after the engine played a period, a late wakeup's two, or any odd amount.
    const UINT32 target = std::min(QUEUED_PERIODS * path.period, path.buffer);
    // The last amount drains the whole queue, so the refill after it has to write the full target
    // again.
    const std::vector<UINT32> played = {0,  path.period,     2 * path.period,
                                        37, path.period - 1, target};
    std::size_t refills = 0;
    for (const UINT32 frames : played) {
        endpoint.play(frames);
        // Waiting after each play keeps the amounts apart; two plays in a row could be answered by
        // a single refill.
        ASSERT_TRUE(endpoint.wait_for_refills(++refills)) << "no refill after playing " << frames;
        EXPECT_EQ(endpoint.queued(), target) << "after playing " << frames;
    }
    for (const Refill& refill : endpoint.refills()) {
        EXPECT_EQ(refill.queued_before + refill.written, target);
    }
    // At least one period must be queued, unless the buffer itself is shorter than that.
    EXPECT_GE(target, std::min(path.period, path.buffer));
    playing->stream->stop();
    EXPECT_FALSE(playing->log->ragged);
    EXPECT_EQ(playing->faults, 0);
    EXPECT_EQ(endpoint.calls().back(), "stop");
    // The Playing object is still alive here, so stop() itself has to release the COM references.
    EXPECT_EQ(endpoint.references(), 0) << "a COM reference was kept";
}

// Durations follow each config: 2,048 frames at 44.1 kHz are 464,399 units, and 512 at 48 kHz are
// 106,666. With the 128-frame period the buffer is 384 frames, three periods, rather than the
// 2,048 requested. The case names become part of the test names, so they must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Wasapi, EnginePaths,
    testing::Values(
        EnginePath{"ShortestPeriod",
                   EngineScript{},
                   MIX_CONFIG,
                   {"activate", "engine periods", "initialize at period 128", "start"},
                   128,
                   384},
        EnginePath{"NoClient3", without_client3(), MIX_CONFIG, REQUESTED_DURATION, 480, 2'048},
        EnginePath{"PeriodsNotImplemented", periods_not_implemented(), MIX_CONFIG,
                   ASKED_THEN_REQUESTED_DURATION, 480, 2'048},
        EnginePath{"DefaultPeriodOnly", default_period_only(), MIX_CONFIG,
                   ASKED_THEN_REQUESTED_DURATION, 480, 2'048},
        // A fresh client: the refused one may not be initialised again.
        EnginePath{"SharedStreamRefused",
                   shared_stream_refused(),
                   MIX_CONFIG,
                   {"activate", "engine periods", "initialize at period 128", "activate",
                    "initialize 426666", "start"},
                   480,
                   2'048},
        // Not the mix format: the engine converts, and the period it offers is not asked.
        EnginePath{"NotTheMixFormat",
                   EngineScript{},
                   OutputConfig{2, 44'100, 2'048, SampleEncoding::F32},
                   {"activate", "initialize 464399", "start"},
                   441,
                   2'048},
        EnginePath{"OddPeriodRoundedUp", period_of(100'001), MIX_CONFIG, REQUESTED_DURATION, 481,
                   2'048},
        // A buffer shorter than the queued periods is filled whole, never beyond.
        EnginePath{"BufferShorterThanTheQueuedPeriods",
                   period_of(100'000),
                   OutputConfig{2, 48'000, 512, SampleEncoding::F32},
                   {"activate", "initialize 106666", "start"},
                   480,
                   512}),
    [](const testing::TestParamInfo<EnginePath>& info) { return info.param.name; });

TEST(WasapiStream, AWakeupWithNothingPlayedWritesNothing) {
    SimulatedEndpoint endpoint(periods_not_implemented());
    auto playing = build(endpoint, MIX_CONFIG);
    ASSERT_TRUE(playing->stream->start().ok());
    endpoint.play(0);
    ASSERT_TRUE(endpoint.wait_for_refills(1));
    // These wakeups find the queue full. A write of nothing leaves no event to wait for, so the
    // play of 100 frames that follows provides one; any refill made here would push the total past
    // two.
    for (int i = 0; i < 5; ++i) {
        endpoint.play(0);
    }
    endpoint.play(100);
    ASSERT_TRUE(endpoint.wait_for_refills(2));
    playing->stream->stop();
    EXPECT_THAT(endpoint.refills(), testing::SizeIs(2));
    EXPECT_EQ(endpoint.refills().back().written, 100U);
    // The callback was asked for just the first fill and the 100 frames played, so idle wakeups
    // rendered no sound that was then dropped.
    EXPECT_EQ(playing->log->frames, QUEUED_PERIODS * 480U + 100U);
}

// Silent for the pause (a millisecond, 48 frames, here), the stream stops the engine and
// flushes what it queued; a voice wakes it: the queue is filled from empty, then the engine
// starts. Stopping works while it rests.
TEST(WasapiStream, RestsStoppedAndFlushedOnceSilentAndAVoiceRefillsAndStartsIt) {
    SimulatedEndpoint endpoint(periods_not_implemented());
    OutputConfig config = MIX_CONFIG;
    config.rest_after = std::chrono::milliseconds(1);
    auto playing = build(endpoint, config);
    playing->silent_frames = 48;
    ASSERT_TRUE(playing->stream->start().ok());
    endpoint.play(0);
    ASSERT_TRUE(endpoint.wait_for_call("reset", 1));
    EXPECT_EQ(endpoint.queued(), 0U);

    playing->silent_frames = 0;  // a voice, as the mixer counts it before the signal
    playing->stream->voice_waiting();
    ASSERT_TRUE(endpoint.wait_for_call("start", 2));
    EXPECT_THAT(endpoint.calls(), ElementsAre("activate", "engine periods", "initialize 426666",
                                              "start", "stop", "reset", "start"));
    ASSERT_THAT(endpoint.refills(), testing::SizeIs(2));
    EXPECT_EQ(endpoint.refills()[1].queued_before, 0U) << "filled from the flushed queue";
    EXPECT_EQ(endpoint.refills()[1].written, QUEUED_PERIODS * 480U);

    playing->silent_frames = 1'000;
    endpoint.play(480);
    ASSERT_TRUE(endpoint.wait_for_call("reset", 2));
    playing->stream->stop();
    EXPECT_EQ(playing->faults, 0);
    EXPECT_EQ(endpoint.references(), 0) << "every client released";
}

// A voice whose signal lands while the stream is resting, before it has finished, is not
// lost: the stream takes the signal as one it knows of and looks at the feed again.
TEST(WasapiStream, AVoiceAsTheStreamRestsWakesItAtOnce) {
    SimulatedEndpoint endpoint(periods_not_implemented());
    OutputConfig config = MIX_CONFIG;
    config.rest_after = std::chrono::milliseconds(1);
    auto playing = build(endpoint, config);
    endpoint.on_reset = [&playing] {
        playing->silent_frames = 0;
        playing->stream->voice_waiting();
    };
    ASSERT_TRUE(playing->stream->start().ok());
    playing->silent_frames = 48;
    endpoint.play(0);
    ASSERT_TRUE(endpoint.wait_for_call("start", 2)) << "woken at once";
    EXPECT_THAT(endpoint.calls(), ElementsAre("activate", "engine periods", "initialize 426666",
                                              "start", "stop", "reset", "start"));
    playing->stream->stop();
    EXPECT_EQ(playing->faults, 0);
}

TEST(WasapiStream, ADeviceLostWhileRestingIsOneFault) {
    SimulatedEndpoint endpoint(periods_not_implemented());
    OutputConfig config = MIX_CONFIG;
    config.rest_after = std::chrono::milliseconds(1);
    auto playing = build(endpoint, config);
    ASSERT_TRUE(playing->stream->start().ok());
    playing->silent_frames = 48;
    endpoint.play(0);
    ASSERT_TRUE(endpoint.wait_for_call("reset", 1));
    endpoint.lose();
    while (playing->faults.load() == 0) {
        std::this_thread::yield();  // the resting stream asks after its device now and then
    }
    playing->stream->voice_waiting();
    playing->stream->stop();
    EXPECT_EQ(playing->faults, 1);
}

class ThreadClass : public testing::Test {
  protected:
    void SetUp() override {
        const std::scoped_lock lock(thread_class_log.mutex);
        thread_class_log.calls.clear();
        thread_class_log.taken_on = {};
        thread_class_log.given_back_on = {};
        thread_class_log.refuse = false;
    }
};

TEST_F(ThreadClass, TheOutputThreadTakesProAudioAndGivesItBackAsItEnds) {
    SimulatedEndpoint endpoint(periods_not_implemented());
    auto playing = build(endpoint, MIX_CONFIG);
    ASSERT_TRUE(playing->stream->start().ok());
    endpoint.play(0);
    ASSERT_TRUE(endpoint.wait_for_refills(1));
    {
        // The lock ends with this block because give_back_task takes the same mutex while the
        // stream stops; holding it across stop() would block the output thread there.
        const std::scoped_lock lock(thread_class_log.mutex);
        EXPECT_THAT(thread_class_log.calls, ElementsAre("take Pro Audio"));
    }
    playing->stream->stop();
    const std::scoped_lock lock(thread_class_log.mutex);
    EXPECT_THAT(thread_class_log.calls, ElementsAre("take Pro Audio", "give back"));
    // Both calls must come from the thread that renders, since the scheduling class belongs to the
    // calling thread.
    EXPECT_EQ(thread_class_log.taken_on, playing->log->thread.load());
    EXPECT_EQ(thread_class_log.given_back_on, playing->log->thread.load());
    EXPECT_NE(thread_class_log.taken_on, std::this_thread::get_id());
}

TEST_F(ThreadClass, ARefusedClassIsNeverGivenBackAndPlayingGoesOn) {
    // Set before the stream is built, so its output thread meets the refusal on its first request.
    thread_class_log.refuse = true;
    SimulatedEndpoint endpoint(periods_not_implemented());
    auto playing = build(endpoint, MIX_CONFIG);
    ASSERT_TRUE(playing->stream->start().ok());
    for (std::size_t i = 1; i <= 3; ++i) {
        endpoint.play(480);
        ASSERT_TRUE(endpoint.wait_for_refills(i));
    }
    playing->stream->stop();
    EXPECT_EQ(playing->faults, 0);
    const std::scoped_lock lock(thread_class_log.mutex);
    // With no handle obtained there is nothing to return, so the list must stay at the single
    // request even after stop().
    EXPECT_THAT(thread_class_log.calls, ElementsAre("take Pro Audio"));
}

// An empty ThreadClassCalls replaces the default WATCHED_CLASS. The first wakeup must still fill
// the queue to its target, without a fault.
TEST_F(ThreadClass, WithoutTheSchedulerTheStreamPlaysAsBefore) {
    SimulatedEndpoint endpoint(periods_not_implemented());
    auto playing = build(endpoint, MIX_CONFIG, ThreadClassCalls{});
    ASSERT_TRUE(playing->stream->start().ok());
    endpoint.play(0);
    ASSERT_TRUE(endpoint.wait_for_refills(1));
    playing->stream->stop();
    EXPECT_EQ(endpoint.queued(), QUEUED_PERIODS * 480U);
    EXPECT_EQ(playing->faults, 0);
}

}  // namespace
