// The pad loop as the program runs it (run_interactive with the real audio output, terminal
// writer and renderer) on a rig that is at once its clock, its input and its terminal: a
// hand-stepped clock, scripted input, and a journal of every call. Every wait ends at the
// instant its script step names, so nothing sleeps. Plays are heard on the simulated sound
// device: each clip is a constant level of its own, so a rise in the output names the clip
// and its volume. A rig given a delay times its device as a real one would: each frame it
// hears is heard at the rig's instant, and a clip is due that delay after its key.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/interactive_run.hpp"
#include "app/pad_step.hpp"
#include "display/renderer.hpp"
#include "support/fake_terminal.hpp"
#include "support/recording_output.hpp"
#include "support/recording_rescue.hpp"
#include "support/sample_clip.hpp"
#include "support/simulated_audio_host.hpp"

namespace rig {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

inline const Instant START = Instant{} + std::chrono::hours(1);

struct Step {
    enum class What { Event, Empty, WaitFails, ReadFails };
    What what = What::Empty;
    nanoseconds at{0};  // since the loop started: when the wait ends
    InputEvent event{OtherEvent{}};
    bool stream_fault = false;  // the output thread reports a playback fault during the wait
};

inline KeyEvent make_key(Key key, char32_t character = 0, Modifiers modifiers = {},
                         KeyKind kind = KeyKind::Press) {
    KeyEvent event;
    event.key = key;
    event.character = character;
    event.modifiers = modifiers;
    event.kind = kind;
    return event;
}

inline Step key_event(nanoseconds at, KeyEvent key) {
    return {.what = Step::What::Event, .at = at, .event = key};
}
inline Step press(nanoseconds at, char32_t c, Modifiers modifiers = {}) {
    return key_event(at, make_key(Key::Character, c, modifiers));
}
inline Step repeat(nanoseconds at, char32_t c) {
    return key_event(at, make_key(Key::Character, c, {}, KeyKind::Repeat));
}
inline Step release(nanoseconds at, char32_t c) {
    return key_event(at, make_key(Key::Character, c, {}, KeyKind::Release));
}
inline Step backspace(nanoseconds at) {
    return key_event(at, make_key(Key::Backspace));
}
inline Step resize(nanoseconds at) {
    return {.what = Step::What::Event, .at = at, .event = ResizeEvent{}};
}
inline Step empty_wait(nanoseconds at) {
    return {.what = Step::What::Empty, .at = at};
}
inline Step quit(nanoseconds at) {
    return press(at, U'q');
}
// `step`, with the stream's playback fault (and its line) during its wait.
inline Step after_a_fault(Step step) {
    step.stream_fault = true;
    return step;
}

// The level of each clip: pads 0 to 7, then the miss. Small enough that a few at once
// stay far from full scale.
inline constexpr std::size_t MISS = PAD_CLIP_COUNT;
inline float clip_level(std::size_t clip) {
    return static_cast<float>(clip + 1) / 64.0F;
}

inline SoundBank levelled_bank() {
    // Long enough that no clip ends during a test, one frame being heard per call.
    constexpr std::size_t FRAMES = 48'000;
    const auto clip_at = [](float level) {
        return make_clip(2, 48'000, std::vector<float>(2 * FRAMES, level));
    };
    SoundBank bank;
    for (std::size_t pad = 0; pad < PAD_CLIP_COUNT; ++pad) {
        bank.pads[pad] = clip_at(clip_level(pad));
    }
    bank.miss = clip_at(clip_level(MISS));
    return bank;
}

// The bytes of one whole frame of `screen` as the rig's terminal gets them.
inline std::string frame_bytes(const ScreenState& screen) {
    TableEnvironment environment{{"TERM", "xterm-256color"}};
    TerminalProbe probe(environment, nullptr);
    ConsoleState console_state;
    RecordingOutput output;
    TerminalWriter writer(output, probe, console_state);
    FakeTerminalDevice terminal;
    if (!draw_screen(screen, writer, terminal)) {
        return "draw failed";
    }
    return output.written;
}

class Rig final : public MonotonicClock, public InputSource, public TerminalDevice {
  public:
    explicit Rig(std::vector<Step> script) : script_(script.begin(), script.end()) {
        SimulatedDevice device;
        device.id = "b";
        host_.devices = {device};
        host_.default_id = "b";
    }

    // Makes draw number `n` (0 is the start's idle frame) fail; flush 1 takes the terminal
    // over.
    void fail_draw(int n) { output_.fail_flush_number = n + 2; }
    // Renders with a timing: the delay from a key to its sound.
    void time_sound(nanoseconds delay) { delay_ = delay; }

    Result<void, RunError> run() {
        TableEnvironment environment{{"TERM", "xterm-256color"}};
        TerminalProbe probe(environment, nullptr);
        ConsoleState console_state;
        TerminalWriter writer(output_, probe, console_state);
        return run_interactive(
            bank_,
            RunParts{.open_audio = [this] { return open_audio(); },
                     .writer = writer,
                     .terminal = *this,
                     .rescue = rescue_,
                     .open_input = [this]() -> Result<std::unique_ptr<InputSource>, IoError> {
                         return std::unique_ptr<InputSource>(new LentInput(*this));
                     },
                     .clock = *this});
    }

    Instant now() override {
        note("now");
        return START + elapsed_;
    }

    Result<WaitOutcome, IoError> wait_for_input(nanoseconds timeout) override {
        note("wait");
        if (timeout != INPUT_WAIT) {
            return fail(IoError{.message = "wait of the wrong length"});
        }
        if (script_.empty()) {
            return fail(IoError{.message = "script ran out"});
        }
        Step& step = script_.front();
        if (step.at < elapsed_) {
            return fail(IoError{.message = "script goes back in time"});
        }
        elapsed_ = step.at;
        if (std::exchange(step.stream_fault, false)) {
            host_.last_stream()->fault(DeviceError::not_available());
        }
        switch (step.what) {
            case Step::What::Empty:
                script_.pop_front();
                return WaitOutcome::TimedOut;
            case Step::What::WaitFails:
                script_.pop_front();
                return fail(IoError{.message = "wait failed", .os_code = 5});
            case Step::What::Event:
            case Step::What::ReadFails:
                return WaitOutcome::Ready;
        }
        return WaitOutcome::TimedOut;
    }

    Result<InputEvent, IoError> read_input() override {
        note("read");
        if (script_.empty() || script_.front().what == Step::What::Empty) {
            return fail(IoError{.message = "read without a ready event"});
        }
        Step step = script_.front();
        script_.pop_front();
        if (step.what == Step::What::ReadFails) {
            return fail(IoError{.message = "read failed", .os_code = 5});
        }
        return step.event;
    }

    Result<void, IoError> raw_input_on() override {
        note("raw on");
        return {};
    }
    Result<void, IoError> raw_input_off() override {
        note("raw off");
        return {};
    }
    // The renderer asks for the size once per frame.
    Result<TerminalSize, IoError> terminal_size() override {
        note("draw");
        return TerminalSize{80, 24};
    }

    std::size_t steps_left() const { return script_.size(); }
    std::size_t draws() const {
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), "draw"));
    }

    // What each flush between taking the terminal over and giving it back wrote.
    std::vector<std::string> frames_written() const {
        const auto& flushes = output_.flushes;
        if (flushes.size() < 2) {
            return {};
        }
        return {flushes.begin() + 1, flushes.end() - 1};
    }

    std::vector<std::string> log;
    std::vector<float> plays;        // how much the output rose at each clip's start
    std::vector<std::string> lines;  // the audio output's lines

  private:
    // The loop owns its input; this one hands the calls on to the rig.
    class LentInput final : public InputSource {
      public:
        explicit LentInput(Rig& rig) : rig_(rig) {}
        Result<WaitOutcome, IoError> wait_for_input(nanoseconds timeout) override {
            return rig_.wait_for_input(timeout);
        }
        Result<InputEvent, IoError> read_input() override { return rig_.read_input(); }

      private:
        Rig& rig_;
    };

    Result<AudioOutput, AudioOpenError> open_audio() {
        return AudioOutput::open_default(
            host_, [this](std::string_view line) { lines.emplace_back(line); });
    }

    // Hears one frame first: a clip started since the last call shows as a rise.
    void note(std::string call) {
        if (const auto stream = host_.last_stream()) {
            std::optional<RenderTiming> timing;
            if (delay_) {
                timing =
                    RenderTiming{.first_frame_heard = START + elapsed_, .key_to_sound = *delay_};
            }
            const auto frame = stream->render_f32(1, timing);
            const float level = frame && !frame->empty() ? frame->front() : 0.0F;
            if (level > heard_ + 1e-6F) {
                plays.push_back(level - heard_);
                log.emplace_back("play");
            }
            heard_ = level;
        }
        log.push_back(std::move(call));
    }

    SimulatedAudioHost host_;
    RecordingOutput output_;
    RecordingRescue rescue_;
    SoundBank bank_ = levelled_bank();
    std::deque<Step> script_;
    nanoseconds elapsed_{0};
    std::optional<nanoseconds> delay_;
    float heard_ = 0.0F;
};

}  // namespace rig
