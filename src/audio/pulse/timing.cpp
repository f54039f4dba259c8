/*
 * Keeps a single timing request out and, when libpulse replies, converts the answer's stamp before
 * telling the owner, so the clock already holds that stamp's steady instant.
 */
#include "audio/pulse/timing.hpp"

#include <utility>

#include "audio/pulse/reckoning.hpp"

Instant answered_at(const pa_timing_info& timing, AnswerClock& clock) {
    return clock.steady_of(wall_time_of(timing.timestamp));
}

void TimingQuestion::ask(pa_stream* stream) {
    if (asked_ == nullptr) {
        asked_ = pulse_.pa_stream_update_timing_info(stream, on_answer, this);
    }
}

void TimingQuestion::cancel() {
    if (asked_ != nullptr) {
        pulse_.pa_operation_cancel(asked_);
        pulse_.pa_operation_unref(std::exchange(asked_, nullptr));
    }
}

void TimingQuestion::on_answer(pa_stream* stream, int success, void* userdata) {
    auto* self = static_cast<TimingQuestion*>(userdata);
    if (self->asked_ != nullptr) {
        // Cleared before the owner is called, so that the owner can ask() again from inside its
        // callback; otherwise asked_ would still block it.
        self->pulse_.pa_operation_unref(std::exchange(self->asked_, nullptr));
    }
    if (success != 0) {
        if (const pa_timing_info* timing = self->pulse_.pa_stream_get_timing_info(stream)) {
            answered_at(*timing, self->clock_);
        }
    }
    self->answered_(self->owner_, stream, success != 0);
}
