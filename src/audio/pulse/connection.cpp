/*
 * Runs a threaded PulseAudio loop with one context and turns the library's asynchronous answers
 * into blocking calls. A caller sleeps in wait_until() until a callback on the loop's thread
 * signals it or the timer fires. connect() and close() take the loop's lock themselves;
 * wait_until() and finish() need it held already.
 */
#include "audio/pulse/connection.hpp"

#include <utility>

#include "audio/signals_blocked_posix.hpp"

namespace {

// A server that accepts the connection but never answers must not hang start-up.
constexpr pa_usec_t SERVER_ANSWER_TIMEOUT_USEC = 2'000'000;
constexpr const char* APPLICATION_NAME = "thwack";

}  // namespace

bool PulseConnection::connect() {
    loop_ = pulse_.pa_threaded_mainloop_new();
    if (loop_ == nullptr) {
        return false;
    }
    pa_proplist* properties = pulse_.pa_proplist_new();
    pulse_.pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, APPLICATION_NAME);
    context_ = pulse_.pa_context_new_with_proplist(pulse_.pa_threaded_mainloop_get_api(loop_),
                                                   APPLICATION_NAME, properties);
    pulse_.pa_proplist_free(properties);
    if (context_ == nullptr) {
        close();
        return false;
    }
    pulse_.pa_context_set_state_callback(context_, on_context_state, this);
    bool started = false;
    // A new thread inherits its creator's signal mask, so the loop's thread starts with these
    // signals blocked.
    with_signals_blocked(
        [this, &started] { started = pulse_.pa_threaded_mainloop_start(loop_) >= 0; });
    if (!started) {
        close();
        return false;
    }
    pulse_.pa_threaded_mainloop_lock(loop_);
    bool ready = false;
    if (pulse_.pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // A refused connection leaves the good states and ends the wait at once, not after the
        // full time-out.
        wait_until([this] { return !PA_CONTEXT_IS_GOOD(state()) || state() == PA_CONTEXT_READY; });
        ready = state() == PA_CONTEXT_READY;
    }
    pulse_.pa_threaded_mainloop_unlock(loop_);
    if (!ready) {
        close();
    }
    return ready;
}

void PulseConnection::close() {
    if (loop_ == nullptr) {
        return;
    }
    pulse_.pa_threaded_mainloop_lock(loop_);
    if (context_ != nullptr) {
        // Disconnecting changes the context's state; with the callback still set, a deliberate
        // close would call lost_.
        pulse_.pa_context_set_state_callback(context_, nullptr, nullptr);
        pulse_.pa_context_disconnect(context_);
        pulse_.pa_context_unref(context_);
        context_ = nullptr;
    }
    pulse_.pa_threaded_mainloop_unlock(loop_);
    // Stopping joins the loop's thread, which needs the lock to finish: hence the unlock first,
    // and no close() from that thread.
    pulse_.pa_threaded_mainloop_stop(loop_);
    pulse_.pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

bool PulseConnection::wait_until(const std::function<bool()>& done) {
    TimerState timer{this, false};
    // One deadline covers the whole wait: begun at 5'000'000 usec, it ends at 7'000'000 however
    // many signals arrive between.
    pa_time_event* event = pulse_.pa_context_rttime_new(
        context_, pulse_.pa_rtclock_now() + SERVER_ANSWER_TIMEOUT_USEC, on_timer, &timer);
    // The wait releases the lock while asleep, and any signal() ends it, so both conditions are
    // tested again.
    while (!done() && !timer.fired) {
        pulse_.pa_threaded_mainloop_wait(loop_);
    }
    if (event != nullptr) {
        // The event points at the local timer, so it must go before this returns.
        pulse_.pa_threaded_mainloop_get_api(loop_)->time_free(event);
    }
    // Asked once more, so an answer that arrives together with the time-out still counts.
    const bool finished = done();
    went_silent_ = went_silent_ || !finished;
    return finished;
}

bool PulseConnection::finish(pa_operation* operation) {
    if (operation == nullptr) {
        return false;
    }
    pulse_.pa_operation_set_state_callback(
        operation,
        [](pa_operation* /*operation*/, void* self) {
            static_cast<PulseConnection*>(self)->signal();
        },
        this);
    const bool done = wait_until([this, operation] {
        return pulse_.pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
    });
    if (!done) {
        // Once cancelled, the operation no longer calls back into the caller's locals, and its
        // state is not DONE.
        pulse_.pa_operation_cancel(operation);
    }
    const bool ok = pulse_.pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pulse_.pa_operation_unref(operation);
    return ok;
}

void PulseConnection::on_timer(pa_mainloop_api* /*api*/, pa_time_event* /*event*/,
                               const timeval* /*when*/, void* userdata) {
    auto* timer = static_cast<TimerState*>(userdata);
    timer->fired = true;
    timer->connection->signal();
}

void PulseConnection::on_context_state(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    self->signal();
    if (!PA_CONTEXT_IS_GOOD(self->pulse_.pa_context_get_state(context)) && self->lost_) {
        self->lost_();
    }
}
