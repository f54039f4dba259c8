/*
 * Corks the stream on silence, then learns through two callbacks, cork done and timing answered,
 * where the server's reading stopped. That position, kept in rested_taken_, decides whether a wake
 * can drop the queued silence before it uncorks.
 */
#include "audio/pulse/rest.hpp"

#include "audio/pulse/reckoning.hpp"

void PulseRest::rest_if_silent(pa_stream* stream, const StreamFeed& feed) {
    if (!rest_.due(feed)) {
        return;
    }
    // A position left from an earlier rest would put the queue's end in the wrong place at the
    // next wake.
    rested_taken_.reset();
    set_corked(stream, true, on_rested);
    if (!rest_.keep_resting(feed)) {
        set_corked(stream, false, nullptr);
    }
}

void PulseRest::wake(pa_stream* stream, std::uint64_t& written_frames) {
    rested_timing_.cancel();
    if (rested_taken_) {
        if (pa_operation* flushed = pulse_.pa_stream_flush(stream, nullptr, nullptr)) {
            pulse_.pa_operation_unref(flushed);
            // With 4800 frames written and reading stopped at 4000, the count goes back to 4000:
            // the 800 between are flushed.
            written_frames = *rested_taken_;
        }
    }
    rested_taken_.reset();
    set_corked(stream, false, nullptr);
}

void PulseRest::set_corked(pa_stream* stream, bool corked, pa_stream_success_cb_t done) {
    if (pa_operation* operation =
            pulse_.pa_stream_cork(stream, corked ? 1 : 0, done, done ? this : nullptr)) {
        pulse_.pa_operation_unref(operation);
    }
}

// Corked, the stream is no longer read: where its reading stopped is where the flush
// before the next hit leaves the queue's end.
void PulseRest::on_rested(pa_stream* stream, int success, void* userdata) {
    auto* self = static_cast<PulseRest*>(userdata);
    if (success == 0 || !self->rest_.resting() || self->rested_timing_.asked()) {
        return;
    }
    self->rested_timing_.ask(stream);
}

// A failed answer, or one without a valid position, leaves rested_taken_ empty, so the wake
// uncorks without a flush.
void PulseRest::on_rested_timing(void* owner, pa_stream* stream, bool success) {
    auto* self = static_cast<PulseRest*>(owner);
    const pa_timing_info* timing = self->pulse_.pa_stream_get_timing_info(stream);
    if (success && self->rest_.resting() && timing != nullptr) {
        if (const std::optional<std::uint64_t> taken = frames_taken(*timing, self->frame_bytes_)) {
            self->rested_taken_ = *taken;
        }
    }
}
