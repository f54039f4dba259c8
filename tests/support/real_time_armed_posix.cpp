// The armed scope of each thread: a plain thread-local of the executable, which the
// interposers read without a call into the loader.
#include "support/real_time_guard.hpp"

namespace {
thread_local const RealTimeScope* armed = nullptr;
}  // namespace

const RealTimeScope* real_time_armed_scope() noexcept {
    return armed;
}

void real_time_arm_scope(const RealTimeScope* scope) noexcept {
    armed = scope;
}
