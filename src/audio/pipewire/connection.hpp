// A connection to the PipeWire server: a thread loop, a context and its core. The host keeps
// one for its questions; every stream has its own, whose context's data thread is the
// stream's output thread.
#pragma once

#include <pipewire/pipewire.h>

#include <functional>

#include "audio/device_error.hpp"
#include "audio/pipewire/library.hpp"

// Every member but the constructor, the destructor, connect() and close() is used with the
// loop's lock held (PipeWireLock). Hooks run on the loop's thread, with the lock held.
class PipeWireConnection {
  public:
    explicit PipeWireConnection(const PipeWireLibrary& pipewire) : pipewire_(pipewire) {}
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;
    ~PipeWireConnection() { close(); }

    // Starts the loop and connects to the server's own socket with the client configuration
    // `config_name` (client.conf, or client-rt.conf for a stream). False at once when there
    // is no socket, after a time-out when the server does not answer; the connection is
    // then closed.
    bool connect(const char* config_name);
    // Disconnects, waits for the loop's and the data threads to end. Without the lock.
    void close();

    pw_thread_loop* loop() const { return loop_; }
    pw_context* context() const { return context_; }
    pw_core* core() const { return core_; }
    const PipeWireLibrary& pipewire() const { return pipewire_; }
    // The server has gone, or the connection failed for good.
    bool lost() const { return lost_; }
    // Whether the context's data thread runs under a real-time policy (FIFO or round-robin),
    // as PipeWire's module-rt leaves it where the process may have that.
    bool data_thread_real_time() const;

    // Called once when the connection is lost.
    void on_lost(std::function<void()> hook) { lost_hook_ = std::move(hook); }

    // A round trip: true once everything the server sent before has arrived; false when
    // the connection is lost or the server does not answer in time.
    bool sync();
    // Waits until `done` holds, the connection is lost or the server has been silent too
    // long; true when done.
    bool wait_until(const std::function<bool()>& done);
    void signal() const { pipewire_.pw_thread_loop_signal(loop_, false); }

  private:
    static void on_done(void* data, std::uint32_t id, int seq);
    static void on_error(void* data, std::uint32_t id, int seq, int res, const char* message);

    const PipeWireLibrary& pipewire_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    spa_hook core_listener_{};
    pw_core_events core_events_{};
    int synced_ = -1;  // the sequence number of the last round trip answered
    bool lost_ = false;
    std::function<void()> lost_hook_;
};

// Holds a connection's lock for a scope.
class PipeWireLock {
  public:
    explicit PipeWireLock(const PipeWireConnection& connection)
        : pipewire_(connection.pipewire()), loop_(connection.loop()) {
        pipewire_.pw_thread_loop_lock(loop_);
    }
    PipeWireLock(const PipeWireLock&) = delete;
    PipeWireLock& operator=(const PipeWireLock&) = delete;
    ~PipeWireLock() { pipewire_.pw_thread_loop_unlock(loop_); }

  private:
    const PipeWireLibrary& pipewire_;
    pw_thread_loop* loop_;
};
