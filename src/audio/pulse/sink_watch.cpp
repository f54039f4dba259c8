/*
 * Listens for sink events and acts on removals. Losing the kept sink is reported at once; after
 * another removal the server lists the sinks that remain, and an empty list is reported.
 */
#include "audio/pulse/sink_watch.hpp"

void SinkWatch::start(pa_context* context) {
    pulse_.pa_context_set_subscribe_callback(context, on_server_event, this);
    if (pa_operation* subscribed =
            pulse_.pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr)) {
        pulse_.pa_operation_unref(subscribed);
    }
}

void SinkWatch::stop(pa_context* context) {
    pulse_.pa_context_set_subscribe_callback(context, nullptr, nullptr);
}

void SinkWatch::on_server_event(pa_context* context, pa_subscription_event_type_t event,
                                std::uint32_t index, void* userdata) {
    auto* self = static_cast<SinkWatch*>(userdata);
    if ((event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_REMOVE) {
        return;
    }
    if (self->kept_sink_ && index == *self->kept_sink_) {
        self->gone_(self->owner_);
        return;
    }
    if (pa_operation* listing =
            self->pulse_.pa_context_get_sink_info_list(context, on_sink_listed, self)) {
        self->pulse_.pa_operation_unref(listing);
    }
}

// Runs once per sink with `end` at 0, then once more with it positive, or negative on failure. Two
// sinks left give 0, 0, 1: the count reaches 2 and nothing is reported.
void SinkWatch::on_sink_listed(pa_context* /*context*/, const pa_sink_info* /*info*/, int end,
                               void* userdata) {
    auto* self = static_cast<SinkWatch*>(userdata);
    if (end == 0) {
        ++self->sinks_listed_;
        return;
    }
    if (end > 0 && self->sinks_listed_ == 0) {
        self->gone_(self->owner_);
    }
    // Cleared after a failed listing too, or the next would start from a partial count.
    self->sinks_listed_ = 0;
}
