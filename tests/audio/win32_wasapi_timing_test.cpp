// The WASAPI stream times every buffer from the engine's clock: against a scripted endpoint
// whose position runs as the test plays, dated with the test's instants, a voice starts at
// the frame heard one constant delay after its key, through the program's own mixer.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/mixer_feed.hpp"
#include "audio/wasapi/clock.hpp"
#include "audio/wasapi/stream.hpp"
#include "mixer/mixer.hpp"
#include "support/sample_clip.hpp"
#include "support/simulated_wasapi_win32.hpp"
#include "support/stream_instants.hpp"

namespace {

constexpr std::uint32_t RATE = 48'000;
constexpr UINT32 PERIOD = 480;  // Wine's engine: no IAudioClient3 periods, 10 ms
constexpr UINT64 PERIOD_UNITS = 100'000;
constexpr UINT64 FIRST_READING = 36'000'000'000;  // the counter at the first buffer: an hour
const OutputConfig MIX_CONFIG{2, RATE, 2'048, SampleEncoding::F32};

Instant instant_of(UINT64 units) {
    return Instant(std::chrono::nanoseconds(static_cast<std::int64_t>(units) * 100));
}

// The timing of every render, kept for the test, which reads them once the renders it waited
// for are done; shared, as the stream destroys its feed when it stops.
struct RenderTimings {
    std::array<std::optional<RenderTiming>, 32> timings{};
    std::atomic<std::size_t> count{0};

    std::optional<RenderTiming> of(std::size_t render) const {
        return render < count.load(std::memory_order_acquire) ? timings[render] : std::nullopt;
    }
};

// The mixer's feed, telling the timings it is handed (no lock, nothing allocated).
class TimingFeed final : public StreamFeed {
  public:
    TimingFeed(OutputMixer mixer, std::shared_ptr<RenderTimings> seen)
        : inner_(std::move(mixer), SampleEncoding::F32, {},
                 std::make_shared<std::atomic<std::uint64_t>>(0)),
          seen_(std::move(seen)) {}
    void render(std::span<std::byte> buffer, std::optional<RenderTiming> timing) override {
        const std::size_t index = seen_->count.load(std::memory_order_relaxed);
        if (index < seen_->timings.size()) {
            seen_->timings[index] = timing;
            seen_->count.store(index + 1, std::memory_order_release);
        }
        inner_.render(buffer, timing);
    }
    void fail(const DeviceError& fault) override { inner_.fail(fault); }
    std::uint64_t silent_frames() const override { return inner_.silent_frames(); }

  private:
    MixerFeed inner_;
    std::shared_ptr<RenderTimings> seen_;
};

// A started stream on a scripted endpoint of Wine's kind (no IAudioClient3 periods), fed by
// the program's mixer, its timings seen.
struct TimedStream {
    explicit TimedStream(EngineScript script, const OutputConfig& config = MIX_CONFIG)
        : endpoint(with_wines_periods(script)) {
        auto built = build_wasapi_stream(
            endpoint, config, std::make_unique<TimingFeed>(std::move(mixer.output), timings),
            ThreadClassCalls{});
        EXPECT_TRUE(built.ok()) << built.error().text();
        if (built.ok()) {
            stream = std::move(*built);
            EXPECT_TRUE(stream->start().ok());
        }
    }
    static EngineScript with_wines_periods(EngineScript script) {
        script.engine_period_result = E_NOTIMPL;
        return script;
    }

    SimulatedEndpoint endpoint;
    Mixer mixer = make_mixer(2, RATE);
    std::shared_ptr<RenderTimings> timings = std::make_shared<RenderTimings>();
    std::unique_ptr<OutputStream> stream;
};

// The stream frame at which the released sound first is not silent.
std::size_t first_sounding_frame(const SimulatedEndpoint& endpoint) {
    const std::vector<float> samples = endpoint.released();
    std::size_t first = 0;
    while (first < samples.size() && samples[first] == 0.0F) {
        ++first;
    }
    return first / 2;
}

struct Voice {
    std::size_t after_refill;  // played once this many top-ups are done
    std::uint64_t due;         // the stream frame its key makes it due at
};

struct TimingCase {
    std::string name;
    UINT32 position_lag;     // frames the position trails what the engine took
    REFERENCE_TIME latency;  // the stream's latency, from the start
    Voice voice;
    std::uint64_t start;           // the stream frame the voice must start at
    std::uint64_t late;            // 1 when it starts after its due frame
    std::size_t refills;           // top-ups to wait for before looking
    std::size_t late_reading = 0;  // a top-up (after the first two) whose clock is read 3 ms late
};

// Three periods are kept queued: the first top-up fills frames 0-1439, each later one a
// period more (1440-1919, 1920-2399, ...).
const TimingCase CASES[] = {
    {"InsideABuffer", 0, 0, {1, 1'700}, 1'700, 0, 3},
    {"AtABuffersFirstFrame", 0, 0, {1, 1'440}, 1'440, 0, 3},
    {"AtABuffersLastFrame", 0, 0, {1, 1'919}, 1'919, 0, 3},
    {"DueInTheQueueAlreadyWrittenStartsAtTheNextBufferLate", 0, 0, {1, 1'000}, 1'440, 1, 3},
    {"DueInALaterBufferWaitsForIt", 0, 0, {1, 2'500}, 2'500, 0, 5},
    {"WithTheStreamsLatency", 0, 50'000, {1, 1'801}, 1'801, 0, 3},
    // Where the position is the frame at the speaker, a period behind what the engine has
    // taken, the queue's end lies a period further from it, and the delay with it.
    {"PositionAPeriodBehindTheEngine", PERIOD, 0, {2, 2'000}, 2'000, 0, 4},
    // The output thread woke late: the position is a period old when read, which dates no
    // frame later.
    {"AClockReadLateMovesNoFrame", 0, 0, {2, 2'100}, 2'100, 0, 4, 2},
};

class EngineClockPlacement : public testing::TestWithParam<TimingCase> {};

TEST_P(EngineClockPlacement, TheVoiceStartsAtTheFrameItsKeyMakesItDueAt) {
    const TimingCase& c = GetParam();
    EngineScript script;
    script.position_lag = c.position_lag;
    TimedStream run(script);
    ASSERT_TRUE(run.stream);
    SimulatedEndpoint& endpoint = run.endpoint;
    endpoint.set_latency(c.latency);

    // Frame f is heard at the first reading, plus the latency, plus f frames; plus the lag
    // once the position trails.
    const std::chrono::nanoseconds latency(c.latency * 100);
    StreamInstants clock{
        RATE, instant_of(FIRST_READING) + latency + duration_of_frames(c.position_lag, RATE)};
    clock.delay = duration_of_frames(QUEUED_PERIODS * PERIOD + c.position_lag, RATE) + latency +
                  ENGINE_KEY_MARGIN;
    const SoundClip clip = ramp_clip(2, RATE, 900, 0.6F);
    for (std::size_t refill = 0; refill < c.refills; ++refill) {
        if (refill == c.voice.after_refill) {
            run.mixer.input->add(clip, 0.8F, clock.key_for(c.voice.due));
        }
        const UINT64 late = c.late_reading != 0 && refill == c.late_reading ? 30'000 : 0;
        endpoint.play(refill == 0 ? 0 : PERIOD, FIRST_READING + refill * PERIOD_UNITS + late);
        ASSERT_TRUE(endpoint.wait_for_refills(refill + 1));
    }
    run.stream->stop();

    EXPECT_EQ(first_sounding_frame(endpoint), c.start);
    EXPECT_EQ(run.mixer.input->late_starts(), c.late);
    // The clock's last timing: its first frame as the timeline has it, and the delay.
    const std::optional<RenderTiming> last = run.timings->of(c.refills - 1);
    ASSERT_TRUE(last.has_value());
    const std::uint64_t last_first = QUEUED_PERIODS * PERIOD + (c.refills - 2) * PERIOD;
    EXPECT_EQ(last->first_frame_heard, clock.heard(last_first));
    EXPECT_EQ(last->key_to_sound, clock.delay);
}

INSTANTIATE_TEST_SUITE_P(Wasapi, EngineClockPlacement, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<TimingCase>& info) {
                             return info.param.name;
                         });

// A latency that changes as the stream plays moves every frame's instant, and the delay, by
// as much: a voice keyed before the change starts at the same frame, one keyed after it
// at the frame the new latency makes it due at.
TEST(EngineClock, AChangedLatencyMovesTheFramesInstantsAndTheDelayAlike) {
    TimedStream run(EngineScript{});
    ASSERT_TRUE(run.stream);
    SimulatedEndpoint& endpoint = run.endpoint;
    endpoint.play(0, FIRST_READING);
    ASSERT_TRUE(endpoint.wait_for_refills(1));

    constexpr REFERENCE_TIME LATER = 40'000;  // 4 ms
    endpoint.set_latency(LATER);
    StreamInstants clock{RATE, instant_of(FIRST_READING) + std::chrono::microseconds(4'000)};
    clock.delay = duration_of_frames(QUEUED_PERIODS * PERIOD, RATE) +
                  std::chrono::microseconds(4'000) + ENGINE_KEY_MARGIN;
    run.mixer.input->add(ramp_clip(2, RATE, 900, 0.6F), 0.8F, clock.key_for(1'600));
    endpoint.play(PERIOD, FIRST_READING + PERIOD_UNITS);
    ASSERT_TRUE(endpoint.wait_for_refills(2));
    run.stream->stop();

    const std::optional<RenderTiming> before = run.timings->of(0);
    const std::optional<RenderTiming> after = run.timings->of(1);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(before->first_frame_heard, instant_of(FIRST_READING));
    EXPECT_EQ(after->first_frame_heard, clock.heard(1'440));
    EXPECT_EQ(after->key_to_sound - before->key_to_sound, std::chrono::microseconds(4'000));
    EXPECT_EQ(first_sounding_frame(endpoint), 1'600U);
    EXPECT_EQ(run.mixer.input->late_starts(), 0U);
}

// After a rest the position starts again from 0 and stands still until the sound reaches
// it; the voice that wakes the stream is dated by what the last start took, so it too comes
// at the delay. Here the position trails the engine by a period, which a start showed.
TEST(EngineClock, TheVoiceThatWakesARestingStreamStartsAtItsDueFrame) {
    EngineScript script;
    script.position_lag = PERIOD;
    OutputConfig config = MIX_CONFIG;
    config.rest_after = std::chrono::milliseconds(60);  // four top-ups: 1440 + 3 x 480 frames
    TimedStream run(script, config);
    ASSERT_TRUE(run.stream);
    SimulatedEndpoint& endpoint = run.endpoint;
    for (UINT64 refill = 0; refill < 4; ++refill) {
        endpoint.play(refill == 0 ? 0 : PERIOD, FIRST_READING + refill * PERIOD_UNITS);
        ASSERT_TRUE(endpoint.wait_for_refills(refill + 1));
    }
    ASSERT_TRUE(endpoint.wait_for_call("reset", 1));
    const std::size_t before_rest = endpoint.released().size() / 2;

    // Woken at the last reading's instant: its frame 0 is heard a period later, as the
    // first start showed, and the delay covers the queue and the period behind it.
    StreamInstants clock{RATE, instant_of(FIRST_READING + 3 * PERIOD_UNITS + PERIOD_UNITS)};
    clock.delay = duration_of_frames(QUEUED_PERIODS * PERIOD + PERIOD, RATE) + ENGINE_KEY_MARGIN;
    run.mixer.input->add(ramp_clip(2, RATE, 900, 0.6F), 0.8F, clock.key_for(500));
    run.stream->voice_waiting();
    ASSERT_TRUE(endpoint.wait_for_call("start", 2));
    ASSERT_TRUE(endpoint.wait_for_refills(5));
    run.stream->stop();
    EXPECT_EQ(first_sounding_frame(endpoint), before_rest + 500);
    EXPECT_EQ(run.mixer.input->late_starts(), 0U);
}

// Without the engine's clock the stream plays on, each buffer untimed.
TEST(EngineClock, WithoutTheClockEveryBufferIsUntimed) {
    EngineScript script;
    script.offers_clock = false;
    TimedStream run(script);
    ASSERT_TRUE(run.stream);
    SimulatedEndpoint& endpoint = run.endpoint;
    endpoint.play(0, FIRST_READING);
    ASSERT_TRUE(endpoint.wait_for_refills(1));
    run.mixer.input->add(ramp_clip(2, RATE, 900, 0.6F), 0.8F, instant_of(FIRST_READING));
    endpoint.play(PERIOD, FIRST_READING + PERIOD_UNITS);
    ASSERT_TRUE(endpoint.wait_for_refills(2));
    run.stream->stop();
    EXPECT_FALSE(run.timings->of(0).has_value());
    EXPECT_EQ(first_sounding_frame(endpoint), QUEUED_PERIODS * PERIOD)
        << "at the next buffer's start";
    EXPECT_EQ(endpoint.references(), 0);
}

}  // namespace
