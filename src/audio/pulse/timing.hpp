// The question the PulseAudio stream asks its server: where is the speaker now? Fresh from
// the server, since interpolating from an older reading drifts by milliseconds on some
// servers. libpulse keeps the answer's figures (pa_stream_get_timing_info); the question
// moves its wall-clock stamp onto the steady clock the moment it arrives.
#pragma once

#include <pulse/pulseaudio.h>

#include "audio/pulse/library.hpp"
#include "audio/speaker_clock.hpp"

// One question at a time, on the stream's loop thread with its lock held. `answered` runs
// there with `owner` and whether the server answered.
class TimingQuestion {
  public:
    using Answered = void (*)(void* owner, pa_stream* stream, bool success);

    TimingQuestion(const PulseLibrary& pulse, AnswerClock& clock, Answered answered, void* owner)
        : pulse_(pulse), clock_(clock), answered_(answered), owner_(owner) {}
    TimingQuestion(const TimingQuestion&) = delete;
    TimingQuestion& operator=(const TimingQuestion&) = delete;
    ~TimingQuestion() = default;  // the stream cancels it first

    // Asks, unless the question is out already.
    void ask(pa_stream* stream);
    bool asked() const { return asked_ != nullptr; }
    // A question still unanswered when it no longer matters must not be answered.
    void cancel();

  private:
    static void on_answer(pa_stream* stream, int success, void* userdata);

    const PulseLibrary& pulse_;
    AnswerClock& clock_;
    Answered answered_;
    void* owner_;
    pa_operation* asked_ = nullptr;  // while unanswered
};

// When the last answer held, on the steady clock.
Instant answered_at(const pa_timing_info& timing, AnswerClock& clock);
