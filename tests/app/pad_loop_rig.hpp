// A pad loop wired to a hand-stepped clock, a scripted input source, a recording player
// and a recording screen. Every wait ends at the instant its script step names, so the
// loop's timing rules are tested without sleeping.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/pad_loop.hpp"

namespace rig {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

inline const Instant START = Instant{} + std::chrono::hours(1);

struct Step {
    enum class What { Event, Empty, WaitFails, ReadFails };
    What what = What::Empty;
    nanoseconds at{0};  // since the loop started: when the wait ends
    InputEvent event{OtherEvent{}};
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
inline Step escape(nanoseconds at) {
    return key_event(at, make_key(Key::Escape));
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

struct Draw {
    ScreenState state;
    nanoseconds at;
};

struct Play {
    std::size_t clip;  // 0 to 7 the pads, 8 the miss
    float volume;
    nanoseconds at;
};

class Rig : public MonotonicClock, public InputSource {
  public:
    static constexpr std::size_t MISS_CLIP = PAD_CLIP_COUNT;

    explicit Rig(std::vector<Step> script) : script_(script.begin(), script.end()) {}

    // Makes draw number `n` (0 is the start's idle frame) fail.
    void fail_draw(std::size_t n) { failing_draw_ = n; }

    Result<void, RunError> run() {
        PadLoop loop(
            bank_, [this](const SoundClip& clip, float volume) { play(clip, volume); }, *this,
            [this](const ScreenState& s) { return draw(s); }, *this);
        return loop.run();
    }

    Instant now() override {
        log.push_back("now");
        return START + elapsed_;
    }

    Result<WaitOutcome, IoError> wait_for_input(nanoseconds timeout) override {
        log.push_back("wait");
        if (timeout != INPUT_WAIT) {
            return fail(IoError{.message = "wait of the wrong length"});
        }
        if (script_.empty()) {
            return fail(IoError{.message = "script ran out"});
        }
        const Step& step = script_.front();
        if (step.at < elapsed_) {
            return fail(IoError{.message = "script goes back in time"});
        }
        elapsed_ = step.at;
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
        log.push_back("read");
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

    void play(const SoundClip& clip, float volume) {
        log.push_back("play");
        const auto index =
            &clip == &bank_.miss ? MISS_CLIP : static_cast<std::size_t>(&clip - bank_.pads.data());
        plays.push_back({.clip = index, .volume = volume, .at = elapsed_});
    }

    Result<void, IoError> draw(const ScreenState& state) {
        log.push_back("draw");
        if (failing_draw_ == draws.size()) {
            draws.push_back({state, elapsed_});
            return fail(IoError{.message = "draw failed", .os_code = 32});
        }
        draws.push_back({state, elapsed_});
        return {};
    }

    std::size_t steps_left() const { return script_.size(); }

    std::vector<Draw> draws;
    std::vector<Play> plays;
    std::vector<std::string> log;

  private:
    SoundBank bank_;
    std::deque<Step> script_;
    nanoseconds elapsed_{0};
    std::optional<std::size_t> failing_draw_;
};

inline ScreenState hit_state(std::uint32_t combo, std::size_t pad) {
    return {.kind = ScreenKind::Hit, .combo = combo, .pad_index = pad};
}

}  // namespace rig
