// The armed scope of each thread, in a slot of Windows' own: the compiler's thread-locals are
// emulated there, and the emulation takes a mutex (caught by the guard) and allocates.
#include <windows.h>

#include <atomic>

#include "support/real_time_guard.hpp"

namespace {
// Taken before main; an interposer called before that finds no thread armed.
std::atomic<DWORD> slot{TLS_OUT_OF_INDEXES};
const bool slot_taken = [] {
    slot = TlsAlloc();
    return slot != TLS_OUT_OF_INDEXES;
}();
}  // namespace

const RealTimeScope* real_time_armed_scope() noexcept {
    const DWORD index = slot.load(std::memory_order_relaxed);
    if (index == TLS_OUT_OF_INDEXES) {
        return nullptr;
    }
    // TlsGetValue clears the thread's last error, which the code around an allocation may
    // be about to read.
    const DWORD last_error = GetLastError();
    const auto* scope = static_cast<const RealTimeScope*>(TlsGetValue(index));
    SetLastError(last_error);
    return scope;
}

void real_time_arm_scope(const RealTimeScope* scope) noexcept {
    const DWORD index = slot.load(std::memory_order_relaxed);
    if (index != TLS_OUT_OF_INDEXES) {
        TlsSetValue(index, const_cast<RealTimeScope*>(scope));
    }
}
