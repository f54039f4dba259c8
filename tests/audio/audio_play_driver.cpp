// Test driver: opens the default audio output as the program does and runs the steps given
// on the command line, so a test can play pad clips into a real sound server and compare
// what the server heard with what the mixer makes of the same clips.
//
//   audio_play_driver [--dump DIR] [--appended] [--rest-after MS] [--times] [--late]
//                     [--host pulse] STEP...
//     play N     play pad clip N (1 to 8) at 0.8
//     sleep MS   wait MS milliseconds
//     mark       write "mark" on standard output (the test may now act on the server)
//     close      close the output (it is closed at the end anyway)
//   --dump DIR   for every clip played, write DIR/pad-N.f32: the mixer's own rendering of
//                it at the opened format, 32-bit float, from its first frame to its last
//   --appended   every clip starts after the sound already queued, never inside it
//   --rest-after MS  the stream rests after MS milliseconds of silence, not the program's
//                pause
//   --times      before each play, write "played <seconds>": the instant the clip is timed
//                from, as a key's would be, on the steady clock, which is CLOCK_MONOTONIC
//                here, as Python's time.monotonic()
//   --late       once the output is closed, write "late <count>": how many clips started
//                later than the stream's constant delay after their instant
//   --host pulse the PulseAudio host, on whichever server serves its protocol, rather than
//                the one the program would choose (PipeWire's own where it answers)
//
// Standard output: "opened <channels> <rate> <encoding> <buffer frames>", then the marks.
// A failed open writes "Error: <text>" on standard error and ends with status 1.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_output.hpp"
#include "audio/pulse/host.hpp"
#include "audio/pulse/library.hpp"
#include "mixer/mixer.hpp"
#include "sound/sound_bank.hpp"
#include "support/appending_audio_host.hpp"
#include "support/short_rest_audio_host.hpp"

namespace {

constexpr float VOLUME = 0.8F;

void dump_rendering(const std::string& path, const SoundClip& clip, const OutputConfig& config) {
    Mixer mixer = make_mixer(config.channels, config.sample_rate);
    mixer.input->add(clip, VOLUME);
    const std::uint64_t clip_frames = clip.sample_count / clip.channels;
    const std::uint64_t frames = clip_frames * config.sample_rate / clip.sample_rate + 2;
    std::vector<float> samples(frames * config.channels);
    mixer.output.render(std::as_writable_bytes(std::span(samples)), SampleEncoding::F32);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

int usage() {
    std::fputs(
        "usage: audio_play_driver [--dump DIR] [--appended] [--rest-after MS] [--times] "
        "[--late] [--host pulse] [play N | sleep MS | mark | close]...\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string dump_dir;
    bool appended = false;
    std::optional<std::chrono::milliseconds> rest_after;
    bool times = false;
    bool late = false;
    bool pulse_host = false;
    std::size_t next = 0;
    for (; next < args.size(); ++next) {
        if (args[next] == "--dump" && next + 1 < args.size()) {
            dump_dir = args[++next];
        } else if (args[next] == "--appended") {
            appended = true;
        } else if (args[next] == "--rest-after" && next + 1 < args.size()) {
            rest_after = std::chrono::milliseconds(std::stoi(args[++next]));
        } else if (args[next] == "--times") {
            times = true;
        } else if (args[next] == "--late") {
            late = true;
        } else if (args[next] == "--host" && next + 1 < args.size() && args[next + 1] == "pulse") {
            pulse_host = true;
            ++next;
        } else {
            break;
        }
    }

    const SoundBank bank = SoundBank::load();
    std::unique_ptr<AudioHost> real =
        pulse_host ? make_pulse_audio_host(pulse_library()) : make_platform_audio_host();
    if (rest_after) {
        real = std::make_unique<ShortRestAudioHost>(std::move(real), *rest_after);
    }
    std::unique_ptr<ForwardingAudioHost> host =
        appended ? std::make_unique<AppendingAudioHost>(std::move(real))
                 : std::make_unique<ForwardingAudioHost>(std::move(real));
    auto opened = AudioOutput::open_default(*host, standard_error_lines());
    if (!opened) {
        std::fputs(("Error: " + opened.error().text() + "\n").c_str(), stderr);
        return 1;
    }
    AudioOutput output = std::move(opened).value();
    const OutputConfig config = host->built().back();
    std::cout << "opened " << config.channels << ' ' << config.sample_rate << ' '
              << static_cast<int>(config.encoding) << ' '
              << (config.buffer_frames ? std::to_string(*config.buffer_frames) : "default")
              << std::endl;

    for (; next < args.size(); ++next) {
        const std::string& step = args[next];
        if (step == "play" && next + 1 < args.size()) {
            const int pad = std::stoi(args[++next]);
            if (pad < 1 || pad > static_cast<int>(PAD_CLIP_COUNT)) {
                return usage();
            }
            const SoundClip& clip = bank.pads[static_cast<std::size_t>(pad - 1)];
            const Instant now = std::chrono::steady_clock::now();
            if (times) {
                const std::chrono::duration<double> since = now.time_since_epoch();
                std::cout << "played " << std::fixed << since.count() << std::endl;
            }
            output.play(clip, VOLUME, now);
            if (!dump_dir.empty()) {
                dump_rendering(dump_dir + "/pad-" + std::to_string(pad) + ".f32", clip, config);
            }
        } else if (step == "sleep" && next + 1 < args.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[++next])));
        } else if (step == "mark") {
            std::cout << "mark" << std::endl;
        } else if (step == "close") {
            output.close();
        } else {
            return usage();
        }
    }
    output.close();
    if (late) {
        std::cout << "late " << output.late_starts() << std::endl;
    }
    return 0;
}
