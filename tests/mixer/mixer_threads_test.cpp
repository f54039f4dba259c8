// The voice queue between a main thread and an output thread: nothing lost, nothing leaked,
// nothing freed twice, whichever side goes first.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mixer/mixer.hpp"
#include "support/float_render.hpp"
#include "support/sample_clip.hpp"

namespace {

constexpr int VOICES = 5000;

// The bank's copy of the clip holds one reference; every live voice holds another.
void expect_every_voice_freed(const SoundClip& clip) {
    EXPECT_EQ(clip.samples.use_count(), 1);
}

}  // namespace

TEST(MixerThreads, EveryVoiceAddedWhileRenderingIsPlayedInFull) {
    // Each voice is one frame of 1.0: the rendered samples add up to the number of voices.
    const SoundClip clip = make_clip(1, 48000, {1.0F});
    Mixer mixer = make_mixer(1, 48000);
    std::atomic<bool> adding_done{false};
    std::thread adder([&] {
        for (int i = 0; i < VOICES; ++i) {
            mixer.input->add(clip, 1.0F);
            if (i % 64 == 0) {
                std::this_thread::yield();
            }
        }
        adding_done.store(true, std::memory_order_release);
    });
    double total = 0.0;
    std::vector<float> buffer(256);
    auto render_and_count = [&] {
        render_into(mixer.output, buffer);
        for (const float s : buffer) {
            total += s;
        }
    };
    while (!adding_done.load(std::memory_order_acquire)) {
        render_and_count();
    }
    adder.join();
    render_and_count();  // whatever arrived after the last look
    render_and_count();  // and every voice asked once more, so it is handed back
    EXPECT_EQ(total, VOICES);
    mixer.input->free_ended();
    expect_every_voice_freed(clip);
}

TEST(MixerThreads, OutputDroppedFirstFreesActiveAndWaitingVoices) {
    const SoundClip clip = make_clip(2, 44100, std::vector<float>(2000, 0.5F));
    Mixer mixer = make_mixer(2, 48000);
    mixer.input->add(clip, 0.8F);
    render_floats(mixer.output, 64);  // one voice active
    mixer.input->add(clip, 0.8F);     // one waiting
    { OutputMixer dropped = std::move(mixer.output); }
    EXPECT_EQ(clip.samples.use_count(), 3) << "both handed back to the main thread's side";
    mixer.input->add(clip, 0.8F);  // frees them, and with no output side its own voice at once
    expect_every_voice_freed(clip);
}

TEST(MixerThreads, InputDroppedFirstLeavesTheOutputPlayingUntilItGoes) {
    const SoundClip clip = make_clip(1, 48000, std::vector<float>(100, 0.25F));
    Mixer mixer = make_mixer(1, 48000);
    mixer.input->add(clip, 1.0F);
    mixer.input->add(clip, 1.0F);
    mixer.input.reset();
    EXPECT_EQ(render_floats(mixer.output, 1)[0], 0.5F);
    mixer.output = OutputMixer();
    expect_every_voice_freed(clip);
}

TEST(MixerThreads, VoicesNeverRenderedAreFreedWithTheMixer) {
    const SoundClip clip = make_clip(1, 48000, {1.0F});
    {
        Mixer mixer = make_mixer(1, 48000);
        mixer.input->add(clip, 1.0F);
        mixer.input->add(clip, 1.0F);
    }
    expect_every_voice_freed(clip);
}

TEST(MixerThreads, MovedOutputKeepsItsVoicesAndTheOldOneRendersSilence) {
    const SoundClip clip = make_clip(1, 48000, {0.5F, 0.5F});
    Mixer mixer = make_mixer(1, 48000);
    mixer.input->add(clip, 1.0F);
    render_floats(mixer.output, 1);
    OutputMixer moved = std::move(mixer.output);
    EXPECT_EQ(render_floats(mixer.output, 1)[0], 0.0F);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(render_floats(moved, 2)[0], 0.5F);
    mixer.input->free_ended();
    expect_every_voice_freed(clip);
}

// The race that matters: adds keep coming while the output side is dropped. Each voice must
// be either taken over and freed by the output side or handed back and freed by the adder.
TEST(MixerThreads, OutputDroppedWhileVoicesKeepArrivingLeaksNothing) {
    const SoundClip clip = make_clip(2, 44100, std::vector<float>(512, 0.5F));
    for (int round = 0; round < 20; ++round) {
        Mixer mixer = make_mixer(2, 48000);
        std::atomic<bool> started{false};
        std::thread adder([&, input = mixer.input] {
            for (int i = 0; i < VOICES / 10; ++i) {
                input->add(clip, 0.8F);
                started.store(true, std::memory_order_release);
            }
        });
        std::thread output([&, out = std::move(mixer.output)]() mutable {
            while (!started.load(std::memory_order_acquire)) {
                std::this_thread::yield();
            }
            std::vector<float> buffer(512);
            for (int i = 0; i < round % 5; ++i) {
                render_into(out, buffer);
            }
            out = OutputMixer();  // dropped here, mid-stream
        });
        output.join();
        adder.join();
        mixer.input.reset();
        expect_every_voice_freed(clip);
    }
}
