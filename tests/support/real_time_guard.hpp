// A guard for code that must never wait: while a thread has it armed, every allocation, free,
// mutex lock and system call the thread makes is caught in a RealTimeLog, without allocating
// or locking, and read once the run is over. Other threads, and the armed thread outside the
// guarded call, are not judged.
//
// What is caught depends on the build (real_time_checks() says it in words):
//   - plain Linux builds: malloc, calloc, realloc, free and their aligned forms, every operator
//     new and delete (interposed here), pthread_mutex_lock (interposed, calls from loaded
//     libraries too), and on x86-64 every system call (Linux's syscall user dispatch) but the
//     clock reads, which never wait;
//   - ASan and TSan builds: every allocation and free through the sanitizer's own hooks (it
//     owns malloc there), pthread_mutex_lock as above, and the system calls under ASan, but
//     those the sanitizers' runtimes make for themselves (not under TSan, whose wrapper
//     around every signal handler enters the kernel before the guard's handler can let it);
//   - Windows: malloc, calloc, realloc and free, every operator new and delete and
//     pthread_mutex_lock (std::mutex's), as called from the program's own executable (the
//     link wraps them); what Windows' own libraries call inside, and the kernel's calls, are
//     out of reach.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the guard caught, in a fixed buffer: the first CAPACITY catches are kept, the rest
// only counted.
class RealTimeLog {
  public:
    static constexpr std::size_t CAPACITY = 32;

    // Called by the interposers on the armed thread: no allocation, no lock.
    void record(const char* call, const char* what, std::uint64_t detail) noexcept;

    // How many were caught, kept or not.
    std::size_t count() const noexcept { return caught_.load(std::memory_order_acquire); }
    // One line per kept catch, "render: operator new (24 bytes)"; read after the run.
    std::vector<std::string> lines() const;
    // The lines as one text, with the count when some were not kept.
    std::string report() const;

  private:
    struct Catch {
        std::atomic<const char*> call{nullptr};
        std::atomic<const char*> what{nullptr};
        std::atomic<std::uint64_t> detail{0};
        std::atomic<bool> written{false};
    };
    std::array<Catch, CAPACITY> kept_{};
    std::atomic<std::size_t> caught_{0};
};

// Arms the guard on this thread for its scope: `call` names what runs under it ("render").
// Scopes do not nest.
class RealTimeScope {
  public:
    RealTimeScope(RealTimeLog& log, const char* call) noexcept;
    ~RealTimeScope();
    RealTimeScope(const RealTimeScope&) = delete;
    RealTimeScope& operator=(const RealTimeScope&) = delete;

    void caught(const char* what, std::uint64_t detail) const noexcept {
        log_.record(call_, what, detail);
    }

  private:
    RealTimeLog& log_;
    const char* call_;
};

// The calling thread's armed scope, or null (one file per platform: a thread-local has to be
// read without a lock or an allocation, which Windows' emulated ones are not).
const RealTimeScope* real_time_armed_scope() noexcept;
void real_time_arm_scope(const RealTimeScope* scope) noexcept;

// What this build's guard catches, in words.
std::string real_time_checks();
// Whether system calls are caught in this build on this machine.
bool real_time_system_calls_checked();

// For the interposers: records `what` against the armed scope, if this thread has one.
void real_time_caught(const char* what, std::uint64_t detail) noexcept;
// Whether this thread is inside an armed scope now.
bool real_time_armed() noexcept;

// What the interposers catch in this build, in words (real_time_interposers.cpp).
const char* real_time_interposed();
// Whether malloc and free themselves are caught (not on Windows).
bool real_time_malloc_checked();

// The system-call check's side of arming and disarming the calling thread (one file per
// platform): on entry and on leaving a scope.
void real_time_syscalls_arm() noexcept;
void real_time_syscalls_disarm() noexcept;
// The name of system call `number`, or "system call <number>".
std::string real_time_syscall_name(std::uint64_t number);
