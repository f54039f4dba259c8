// The output thread renders and faults while the main thread plays and closes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "audio/audio_output.hpp"
#include "support/sample_clip.hpp"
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

}  // namespace
