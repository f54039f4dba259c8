// The guard's system-call check on Windows: none. The kernel's calls are made inside
// Windows' own libraries, past any seam this program links.
#include <string>

#include "support/real_time_guard.hpp"

void real_time_syscalls_arm() noexcept {}
void real_time_syscalls_disarm() noexcept {}
bool real_time_system_calls_checked() {
    return false;
}
std::string real_time_syscall_name(std::uint64_t number) {
    return "system call " + std::to_string(number);
}
