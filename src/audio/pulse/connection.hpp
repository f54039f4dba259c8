// A connection to the PulseAudio server: a threaded main loop with one context. The host
// keeps one for its questions; every stream has its own, whose loop thread is the stream's
// output thread.
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <utility>

#include "audio/pulse/library.hpp"

// Every member but the constructor, the destructor, connect() and close() is used with the
// loop's lock held (LoopLock).
class PulseConnection {
  public:
    explicit PulseConnection(const PulseLibrary& pulse) : pulse_(pulse) {}
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;
    ~PulseConnection() { close(); }

    // Starts the loop and connects without spawning a server. False when no server
    // answered in time; the connection is then closed.
    bool connect();
    // Disconnects and waits for the loop's thread to end. Without the lock.
    void close();

    pa_context_state_t state() const { return pulse_.pa_context_get_state(context_); }
    bool ready() const { return context_ != nullptr && state() == PA_CONTEXT_READY; }
    pa_context* context() const { return context_; }
    pa_threaded_mainloop* loop() const { return loop_; }
    const PulseLibrary& pulse() const { return pulse_; }
    int last_error() const { return pulse_.pa_context_errno(context_); }

    // Called on the loop's thread when the context leaves the ready state for good.
    void on_lost(std::function<void()> hook) { lost_ = std::move(hook); }

    // Waits until `done` holds or the server has been silent too long; true when done.
    bool wait_until(const std::function<bool()>& done);
    // True once the server let a request time out.
    bool went_silent() const { return went_silent_; }
    // Runs an operation to its end; false when it failed or timed out.
    bool finish(pa_operation* operation);

    void signal() const { pulse_.pa_threaded_mainloop_signal(loop_, 0); }

  private:
    struct TimerState {
        PulseConnection* connection;
        bool fired;
    };

    static void on_timer(pa_mainloop_api* api, pa_time_event* event, const timeval* when,
                         void* userdata);
    static void on_context_state(pa_context* context, void* userdata);

    const PulseLibrary& pulse_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::function<void()> lost_;
    bool went_silent_ = false;
};

// Holds a connection's lock for a scope.
class LoopLock {
  public:
    explicit LoopLock(const PulseConnection& connection)
        : pulse_(connection.pulse()), loop_(connection.loop()) {
        pulse_.pa_threaded_mainloop_lock(loop_);
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;
    ~LoopLock() { pulse_.pa_threaded_mainloop_unlock(loop_); }

  private:
    const PulseLibrary& pulse_;
    pa_threaded_mainloop* loop_;
};
