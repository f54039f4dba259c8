#include "audio/pipewire/connection.hpp"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "audio/signals_blocked_posix.hpp"

namespace {

// A server that accepts the connection but never answers must not hang start-up.
constexpr std::int64_t SERVER_ANSWER_TIMEOUT_NSEC = 2'000'000'000;
constexpr const char* APPLICATION_NAME = "thwack";

}  // namespace

bool PipeWireConnection::connect(const char* config_name) {
    loop_ = pipewire_.pw_thread_loop_new("thwack-pipewire", nullptr);
    if (loop_ == nullptr) {
        return false;
    }
    pw_properties* properties = pipewire_.pw_properties_new(
        PW_KEY_CONFIG_NAME, config_name, PW_KEY_APP_NAME, APPLICATION_NAME, nullptr);
    // The context starts its data thread and the loop its own: both are born with the
    // process's signals blocked.
    bool started = false;
    with_signals_blocked([this, properties, &started] {
        context_ =
            pipewire_.pw_context_new(pipewire_.pw_thread_loop_get_loop(loop_), properties, 0);
        started = context_ != nullptr && pipewire_.pw_thread_loop_start(loop_) >= 0;
    });
    if (!started) {
        close();
        return false;
    }
    bool ready = false;
    {
        const PipeWireLock lock(*this);
        // No socket, no core: the call fails at once.
        core_ = pipewire_.pw_context_connect(context_, nullptr, 0);
        if (core_ != nullptr) {
            core_events_.version = PW_VERSION_CORE_EVENTS;
            core_events_.done = on_done;
            core_events_.error = on_error;
            pw_core_add_listener(core_, &core_listener_, &core_events_, this);
            ready = sync();
        }
    }
    if (!ready) {
        close();
    }
    return ready;
}

bool PipeWireConnection::data_thread_real_time() const {
    spa_thread* thread =
        pipewire_.pw_data_loop_get_thread(pipewire_.pw_context_get_data_loop(context_));
    int policy = SCHED_OTHER;
    sched_param priority{};
    // libpipewire's threads are pthreads, and a spa_thread is the pthread_t itself. module-rt
    // sets the policy with SCHED_RESET_ON_FORK, which the policy read back carries.
    if (thread == nullptr ||
        pthread_getschedparam(reinterpret_cast<pthread_t>(thread), &policy, &priority) != 0) {
        return false;
    }
    policy &= ~SCHED_RESET_ON_FORK;
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

void PipeWireConnection::close() {
    if (loop_ == nullptr) {
        return;
    }
    pipewire_.pw_thread_loop_stop(loop_);
    if (core_ != nullptr) {
        spa_hook_remove(&core_listener_);
        pipewire_.pw_core_disconnect(core_);
        core_ = nullptr;
    }
    if (context_ != nullptr) {
        pipewire_.pw_context_destroy(context_);  // the data thread ends here
        context_ = nullptr;
    }
    pipewire_.pw_thread_loop_destroy(loop_);
    loop_ = nullptr;
    lost_hook_ = nullptr;
}

bool PipeWireConnection::sync() {
    if (lost_ || core_ == nullptr) {
        return false;
    }
    const int asked = pw_core_sync(core_, PW_ID_CORE, 0);
    return wait_until([this, asked] { return synced_ == asked; });
}

bool PipeWireConnection::wait_until(const std::function<bool()>& done) {
    timespec deadline{};
    pipewire_.pw_thread_loop_get_time(loop_, &deadline, SERVER_ANSWER_TIMEOUT_NSEC);
    while (!done() && !lost_) {
        if (pipewire_.pw_thread_loop_timed_wait_full(loop_, &deadline) == -ETIMEDOUT) {
            break;
        }
    }
    return done();
}

void PipeWireConnection::on_done(void* data, std::uint32_t id, int seq) {
    auto* self = static_cast<PipeWireConnection*>(data);
    if (id == PW_ID_CORE) {
        self->synced_ = seq;
        self->signal();
    }
}

// An error on the core itself ends the connection (the server has gone: -EPIPE); errors
// about other objects are told through those objects.
void PipeWireConnection::on_error(void* data, std::uint32_t id, int /*seq*/, int /*res*/,
                                  const char* /*message*/) {
    auto* self = static_cast<PipeWireConnection*>(data);
    if (id != PW_ID_CORE || self->lost_) {
        return;
    }
    self->lost_ = true;
    self->signal();
    if (self->lost_hook_) {
        self->lost_hook_();
    }
}
