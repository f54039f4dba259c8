// The rest and wake of the output's stream on the simulated device layer: silent for the
// pause, the stream rests; the next key wakes it and is heard whole, once, even when it comes
// just as the stream rests; a fault while it rests still gives its one line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "audio/audio_output.hpp"
#include "support/sample_clip.hpp"
#include "support/simulated_audio_host.hpp"

namespace {

using testing::ElementsAre;

constexpr std::size_t STEREO = 2;
constexpr std::uint32_t RATE = 48'000;
// The program's own pause, in frames of the simulated 48 kHz device.
constexpr std::size_t PAUSE_FRAMES = REST_AFTER.count() * RATE / 1'000;
constexpr std::size_t CLIP_FRAMES = 300;

class RestingOutput : public testing::Test {
  protected:
    void SetUp() override { open(); }

    // A new output on a new device layer with one stereo 48 kHz float device.
    void open() {
        output.reset();
        lines.clear();
        host = std::make_unique<SimulatedAudioHost>();
        host->devices.emplace_back().id = "a";
        host->default_id = "a";
        auto opened = AudioOutput::open_default(
            *host, [this](std::string_view line) { lines.emplace_back(line); });
        ASSERT_TRUE(opened) << opened.error().text();
        output.emplace(std::move(opened).value());
        stream = host->last_stream();
    }

    // The calls after the stream was built: its start, rests, wakes and stop.
    std::vector<std::string> stream_calls() const {
        std::vector<std::string> calls = host->calls();
        calls.erase(calls.begin(), std::find(calls.begin(), calls.end(), "start a"));
        return calls;
    }

    // Renders `frames` of silence as the device asks, a second at a time.
    void render_silence(std::size_t frames) {
        while (frames > 0) {
            const std::size_t now = std::min<std::size_t>(frames, RATE);
            const auto rendered = stream->render_f32(now);
            ASSERT_TRUE(rendered);
            ASSERT_TRUE(std::all_of(rendered->begin(), rendered->end(),
                                    [](float sample) { return sample == 0.0F; }));
            frames -= now;
        }
    }

    void play() { output->play(clip, 0.8F, std::chrono::steady_clock::now()); }

    // The next buffer holds the clip once, whole, from its first frame, then silence.
    void expect_the_clip_once() {
        const auto rendered = stream->render_f32(CLIP_FRAMES + 200);
        ASSERT_TRUE(rendered);
        ASSERT_EQ(rendered->size(), (CLIP_FRAMES + 200) * STEREO) << "the device asks again";
        for (std::size_t i = 0; i < rendered->size(); ++i) {
            ASSERT_EQ((*rendered)[i], i < CLIP_FRAMES * STEREO ? 0.4F : 0.0F) << "sample " << i;
        }
    }

    std::unique_ptr<SimulatedAudioHost> host;
    std::vector<std::string> lines;
    std::optional<AudioOutput> output;
    std::shared_ptr<SimulatedStream> stream;
    SoundClip clip = make_clip(2, RATE, std::vector<float>(CLIP_FRAMES* STEREO, 0.5F));
};

TEST_F(RestingOutput, RestsAfterThePauseWakesOnTheNextKeyAndRestsAgain) {
    render_silence(PAUSE_FRAMES - 1);
    EXPECT_FALSE(stream->resting()) << "a frame short of the pause";
    render_silence(1);
    EXPECT_TRUE(stream->resting()) << "silent since it opened, for the whole pause";
    const auto asked = stream->render(512);
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->empty()) << "a resting stream is asked for nothing";

    play();
    EXPECT_FALSE(stream->resting());
    expect_the_clip_once();
    // The buffer the clip ended in holds 200 silent frames, which do not count.
    render_silence(PAUSE_FRAMES - 1);
    EXPECT_FALSE(stream->resting());
    render_silence(1);
    EXPECT_TRUE(stream->resting());
    EXPECT_THAT(stream_calls(), ElementsAre("start a", "rest a", "wake a", "rest a"));
    EXPECT_THAT(lines, testing::IsEmpty()) << "resting and waking say nothing";

    output->close();
    EXPECT_THAT(lines, ElementsAre(std::string(CLOSING_NOTICE)));
    EXPECT_EQ(stream_calls().back(), "stop a");
    EXPECT_EQ(clip.samples.use_count(), 1);
}

// A key near the moment the stream rests: before the stream looks at its silence, between
// its resting and its second look (the wake then finds nothing to wake yet), or once it
// rests. Each time the stream ends up playing, and the next buffer has the clip once.
TEST_F(RestingOutput, AKeyJustAsTheStreamRestsIsHeardOnceWhole) {
    struct Case {
        const char* name;
        bool before_the_look;
        bool as_it_rests;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"before the stream looks at its silence", true, false, {"start a"}},
        {"as the stream rests", false, true, {"start a", "rest a", "wake a"}},
        {"once the stream rests", false, false, {"start a", "rest a", "wake a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        render_silence(PAUSE_FRAMES - 1);
        if (c.before_the_look) {
            stream->before_rest_check = [this] { play(); };
        }
        if (c.as_it_rests) {
            stream->as_it_rests = [this] { play(); };
        }
        render_silence(1);
        stream->before_rest_check = nullptr;
        stream->as_it_rests = nullptr;
        if (!c.before_the_look && !c.as_it_rests) {
            ASSERT_TRUE(stream->resting());
            play();
        }
        EXPECT_FALSE(stream->resting());
        EXPECT_EQ(stream->voices_waiting(), 1);
        expect_the_clip_once();
        EXPECT_THAT(stream_calls(), testing::ElementsAreArray(c.calls));
        output->close();
        EXPECT_EQ(clip.samples.use_count(), 1) << "played to its end and freed, once";
    }
}

TEST_F(RestingOutput, AFaultWhileRestingWritesItsOneLineAndKeysStaySilent) {
    render_silence(PAUSE_FRAMES);
    ASSERT_TRUE(stream->resting());
    stream->fault(DeviceError::not_available());
    EXPECT_THAT(lines, ElementsAre("audio stream error: The requested device is no longer "
                                   "available. For example, it has been unplugged.\n"));
    play();
    EXPECT_EQ(clip.samples.use_count(), 1) << "the voice is freed at once";
    EXPECT_FALSE(stream->render(16)) << "nothing renders after a fault";
    output->close();
    EXPECT_THAT(stream_calls(), ElementsAre("start a", "rest a", "stop a")) << "never woken";
    EXPECT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines.back(), CLOSING_NOTICE);
}

}  // namespace
