/*
 * Carries a catch from an interposer to readable text: real_time_caught finds the calling thread's
 * armed scope, which adds its call name and passes the catch to the log, whose slots become
 * strings after the run.
 */
#include "support/real_time_guard.hpp"

#include <string>
#include <vector>

void RealTimeLog::record(const char* call, const char* what, std::uint64_t detail) noexcept {
    // The increment gives each catch an index of its own, so no two write the same slot. The 33rd
    // gets index 32 and is only counted.
    const std::size_t index = caught_.fetch_add(1, std::memory_order_acq_rel);
    if (index >= CAPACITY) {
        return;
    }
    Catch& slot = kept_[index];
    slot.call.store(call, std::memory_order_relaxed);
    slot.what.store(what, std::memory_order_relaxed);
    slot.detail.store(detail, std::memory_order_relaxed);
    // Stored last, with release: when lines() reads true with acquire, the three values above are
    // visible to it.
    slot.written.store(true, std::memory_order_release);
}

std::vector<std::string> RealTimeLog::lines() const {
    std::vector<std::string> lines;
    for (const Catch& slot : kept_) {
        if (!slot.written.load(std::memory_order_acquire)) {
            continue;
        }
        const std::string what = slot.what.load(std::memory_order_relaxed);
        const std::uint64_t detail = slot.detail.load(std::memory_order_relaxed);
        std::string line = std::string(slot.call.load(std::memory_order_relaxed)) + ": ";
        if (what == "system call") {
            // Here the detail is the call's number, not a size in bytes.
            line += real_time_syscall_name(detail);
        } else if (what.find("free") != std::string::npos ||
                   what.find("delete") != std::string::npos || detail == 0) {
            line += what;
        } else {
            line += what + " (" + std::to_string(detail) + " bytes)";
        }
        lines.push_back(line);
    }
    return lines;
}

std::string RealTimeLog::report() const {
    std::string text;
    for (const std::string& line : lines()) {
        text += line + "\n";
    }
    // With 40 caught, 32 lines are followed by "... 40 in all".
    if (count() > CAPACITY) {
        text += "... " + std::to_string(count()) + " in all\n";
    }
    return text;
}

RealTimeScope::RealTimeScope(RealTimeLog& log, const char* call) noexcept : log_(log), call_(call) {
    // The system-call check's own calls come before it blocks any.
    real_time_syscalls_arm();
    real_time_arm_scope(this);
    // Keeps the compiler from moving guarded work ahead of the arming.
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

RealTimeScope::~RealTimeScope() {
    // Cleared, not set back to an outer scope, which is why scopes can't nest.
    real_time_arm_scope(nullptr);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    real_time_syscalls_disarm();
}

void real_time_caught(const char* what, std::uint64_t detail) noexcept {
    const RealTimeScope* scope = real_time_armed_scope();
    if (scope != nullptr) {
        scope->caught(what, detail);
    }
}

bool real_time_armed() noexcept {
    return real_time_armed_scope() != nullptr;
}

std::string real_time_checks() {
    std::string checks = real_time_interposed();
    checks += real_time_system_calls_checked() ? ", system calls" : "; system calls not checked";
    return checks;
}
