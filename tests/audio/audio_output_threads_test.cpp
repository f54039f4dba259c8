// The output thread renders and faults while the main thread plays and closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "audio/audio_output.hpp"
#include "support/sample_clip.hpp"
#include "support/short_rest_audio_host.hpp"
#include "support/simulated_audio_host.hpp"

namespace {

TEST(AudioOutputThreads, PlayRendersFaultAndCloseFromTwoThreads) {
    SimulatedAudioHost host;
    host.devices.emplace_back().id = "a";
    host.default_id = "a";
    std::mutex mutex;
    std::vector<std::string> lines;
    auto opened = AudioOutput::open_default(host, [&](std::string_view line) {
        const std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    ASSERT_TRUE(opened);
    AudioOutput output = std::move(opened).value();
    const std::shared_ptr<SimulatedStream> stream = host.last_stream();
    // 300 stereo frames at 44.1 kHz, converted on the output thread.
    const SoundClip clip = make_clip(2, 44'100, std::vector<float>(600, 0.25F));

    std::atomic<bool> played_enough{false};
    std::thread output_thread([&] {
        int buffers = 0;
        while (stream->render(64)) {
            if (++buffers == 200 || played_enough.load()) {
                stream->fault(DeviceError::not_available());
            }
        }
    });
    for (int i = 0; i < 2'000; ++i) {
        output.play(clip, 0.8F, std::chrono::steady_clock::now());
        if (i == 1'000) {
            played_enough = true;
        }
    }
    output_thread.join();
    output.play(clip, 0.8F, std::chrono::steady_clock::now());
    EXPECT_EQ(clip.samples.use_count(), 1) << "every voice was played to its end or freed";
    output.close();

    const std::lock_guard lock(mutex);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].rfind("audio stream error: ", 0), 0U);
    EXPECT_EQ(lines[1], CLOSING_NOTICE);
}

// The stream rests after a millisecond of silence, so it rests and wakes around nearly
// every key, while the keys come from the main thread: every one is heard exactly once.
TEST(AudioOutputThreads, KeysWhileTheStreamRestsAndWakesAreEachHeardOnce) {
    auto simulated = std::make_unique<SimulatedAudioHost>();
    SimulatedAudioHost& inner = *simulated;
    inner.devices.emplace_back().id = "a";
    inner.default_id = "a";
    ShortRestAudioHost host(std::move(simulated), std::chrono::milliseconds(1));
    auto opened = AudioOutput::open_default(host, {});
    ASSERT_TRUE(opened);
    AudioOutput output = std::move(opened).value();
    const std::shared_ptr<SimulatedStream> stream = inner.last_stream();
    ASSERT_EQ(stream->config().rest_after, std::chrono::milliseconds(1));

    std::thread output_thread([&] {
        while (const auto rendered = stream->render(64)) {
            if (rendered->empty()) {
                std::this_thread::yield();  // resting: the device asks for nothing
            }
        }
    });
    const auto wait_until_resting = [&] {
        while (!stream->resting()) {
            std::this_thread::yield();
        }
    };
    // One frame at 0.5, played at 0.5: each voice adds exactly 0.25 to the left channel.
    const SoundClip clip = make_clip(2, 48'000, {0.5F, 0.0F});
    constexpr int KEYS = 600;
    for (int key = 0; key < KEYS; ++key) {
        if (key % 3 == 0) {
            wait_until_resting();
        }
        output.play(clip, 0.5F, std::chrono::steady_clock::now());
    }
    wait_until_resting();  // every voice has played
    output.close();
    output_thread.join();

    const std::vector<float> written = stream->written_f32();
    float sum = 0.0F;
    for (std::size_t i = 0; i < written.size(); i += 2) {
        sum += written[i];
    }
    EXPECT_EQ(sum, 0.25F * KEYS);
    EXPECT_EQ(clip.samples.use_count(), 1);
    const std::vector<std::string> calls = inner.calls();
    EXPECT_GE(std::count(calls.begin(), calls.end(), "wake a"), KEYS / 3)
        << "each third key found the stream resting";
}

}  // namespace
