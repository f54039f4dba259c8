// The guard's system-call check on Linux: syscall user dispatch. Arming turns it on for the
// calling thread alone and sets the thread's selector to block; every system call the
// thread then makes outside the signal return's own instruction comes back as SIGSYS, whose
// handler records it, makes the call itself and hands its result back, so the code under the
// guard runs on as it would have. Disarming turns it off again, so no thread keeps it.
// x86-64 only, where the handler knows the registers. ThreadSanitizer runs every signal
// handler inside a wrapper of its own, which enters the kernel before this handler can let
// it (and the process is ended for a SIGSYS while SIGSYS is held), so its build checks none.
#include <sys/syscall.h>

#include <cstdint>
#include <map>
#include <string>

#include "support/real_time_guard.hpp"

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define THWACK_DISPATCH_CHECK 1
#endif

#if defined(THWACK_DISPATCH_CHECK)

#include <link.h>
#include <linux/prctl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

thread_local volatile char selector = SYSCALL_DISPATCH_FILTER_ALLOW;
thread_local bool dispatching = false;
// The thread's signal mask before arming: output threads block every signal, SIGSYS too,
// and a blocked SIGSYS would end the process.
thread_local sigset_t mask_before;

// The one place a blocked thread may enter the kernel from: the C library's signal return,
// which ends the handler's own signal.
std::uintptr_t exempt_start = 0;
constexpr std::uintptr_t EXEMPT_LENGTH = 16;

long raw_syscall(long number, long a1, long a2, long a3, long a4, long a5, long a6) {
    long result;
    register long r10 asm("r10") = a4;
    register long r8 asm("r8") = a5;
    register long r9 asm("r9") = a6;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a1), "S"(a2), "d"(a3), "r"(r10), "r"(r8), "r"(r9)
                 : "rcx", "r11", "memory");
    return result;
}

// The code of the sanitizers' runtimes: a system call made from there is the sanitizer's
// own, not the program's, whose calls reach the kernel through the C library, intercepted
// or not. UndefinedBehaviorSanitizer probes an object's type the first time it sees it by
// writing it into a pipe: its own write and close, and the C library's pipe called straight
// from its code.
struct CodeRange {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
};
std::array<CodeRange, 8> sanitizer_code{};
std::size_t sanitizer_ranges = 0;

int note_sanitizer_code(dl_phdr_info* object, std::size_t /*size*/, void* /*data*/) {
    const std::string_view name = object->dlpi_name != nullptr ? object->dlpi_name : "";
    const bool sanitizer = name.find("/libasan.so") != std::string_view::npos ||
                           name.find("/libubsan.so") != std::string_view::npos ||
                           name.find("/liblsan.so") != std::string_view::npos;
    for (std::size_t i = 0; sanitizer && i < object->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = object->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0 &&
            sanitizer_ranges < sanitizer_code.size()) {
            const std::uintptr_t start = object->dlpi_addr + segment.p_vaddr;
            sanitizer_code[sanitizer_ranges++] = {start, start + segment.p_memsz};
        }
    }
    return 0;
}

bool in_sanitizer_code(std::uintptr_t address) {
    for (std::size_t i = 0; i < sanitizer_ranges; ++i) {
        if (address >= sanitizer_code[i].start && address < sanitizer_code[i].end) {
            return true;
        }
    }
    return false;
}

// Reading a clock never waits; where the vDSO cannot serve it, it is a system call.
bool reads_a_clock(long number) {
    return number == SYS_clock_gettime || number == SYS_gettimeofday || number == SYS_time ||
           number == SYS_getcpu || number == SYS_clock_getres;
}

void on_dispatched_call(int /*signal*/, siginfo_t* info, void* context) {
    selector = SYSCALL_DISPATCH_FILTER_ALLOW;
    greg_t* registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    const long number = info->si_syscall;
    // The C library's pipe makes its call before touching the stack: the top of it is where
    // it returns to.
    const auto returns_to = *reinterpret_cast<const std::uintptr_t*>(registers[REG_RSP]);
    const bool sanitizers_own =
        in_sanitizer_code(reinterpret_cast<std::uintptr_t>(info->si_call_addr)) ||
        (number == SYS_pipe2 && in_sanitizer_code(returns_to));
    if (!reads_a_clock(number) && !sanitizers_own) {
        real_time_caught("system call", static_cast<std::uint64_t>(number));
    }
    registers[REG_RAX] =
        raw_syscall(number, registers[REG_RDI], registers[REG_RSI], registers[REG_RDX],
                    registers[REG_R10], registers[REG_R8], registers[REG_R9]);
    selector = SYSCALL_DISPATCH_FILTER_BLOCK;
}

// The kernel's view of a signal's action, with the return trampoline the C library set.
struct KernelSignalAction {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
};

bool install() {
    dl_iterate_phdr(&note_sanitizer_code, nullptr);
    struct sigaction action {};
    action.sa_sigaction = &on_dispatched_call;
    action.sa_flags = SA_SIGINFO;
    sigfillset(&action.sa_mask);
    if (sigaction(SIGSYS, &action, nullptr) != 0) {
        return false;
    }
    KernelSignalAction installed{};
    if (raw_syscall(SYS_rt_sigaction, SIGSYS, 0, reinterpret_cast<long>(&installed),
                    sizeof(installed.mask), 0, 0) != 0 ||
        installed.restorer == nullptr) {
        return false;
    }
    exempt_start = reinterpret_cast<std::uintptr_t>(installed.restorer);
    // A kernel without it says so here, on this thread, which then turns it off again.
    if (prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_ON, exempt_start, EXEMPT_LENGTH,
              &selector) != 0) {
        return false;
    }
    prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_OFF, 0, 0, 0);
    return true;
}

// Before main, while this is the only thread.
const bool available = install();

}  // namespace

void real_time_syscalls_arm() noexcept {
    if (!available || dispatching) {
        return;
    }
    selector = SYSCALL_DISPATCH_FILTER_ALLOW;
    sigset_t dispatched;
    sigemptyset(&dispatched);
    sigaddset(&dispatched, SIGSYS);
    if (pthread_sigmask(SIG_UNBLOCK, &dispatched, &mask_before) != 0) {
        return;
    }
    dispatching = prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_ON, exempt_start,
                        EXEMPT_LENGTH, &selector) == 0;
    if (dispatching) {
        selector = SYSCALL_DISPATCH_FILTER_BLOCK;
    } else {
        pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    }
}

void real_time_syscalls_disarm() noexcept {
    if (!dispatching) {
        return;
    }
    selector = SYSCALL_DISPATCH_FILTER_ALLOW;
    prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_OFF, 0, 0, 0);
    pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    dispatching = false;
}

bool real_time_system_calls_checked() {
    return available;
}

#else

void real_time_syscalls_arm() noexcept {}
void real_time_syscalls_disarm() noexcept {}
bool real_time_system_calls_checked() {
    return false;
}

#endif

std::string real_time_syscall_name(std::uint64_t number) {
    static const std::map<std::uint64_t, const char*> NAMES = {
        {SYS_read, "read"},
        {SYS_write, "write"},
        {SYS_writev, "writev"},
        {SYS_openat, "openat"},
        {SYS_close, "close"},
        {SYS_ioctl, "ioctl"},
        {SYS_mmap, "mmap"},
        {SYS_munmap, "munmap"},
        {SYS_mprotect, "mprotect"},
        {SYS_madvise, "madvise"},
        {SYS_brk, "brk"},
        {SYS_futex, "futex"},
        {SYS_nanosleep, "nanosleep"},
        {SYS_clock_nanosleep, "clock_nanosleep"},
        {SYS_sched_yield, "sched_yield"},
        {SYS_ppoll, "ppoll"},
        {SYS_epoll_pwait, "epoll_pwait"},
        {SYS_sendmsg, "sendmsg"},
        {SYS_recvmsg, "recvmsg"},
        {SYS_getpid, "getpid"},
        {SYS_gettid, "gettid"},
        {SYS_rt_sigprocmask, "rt_sigprocmask"},
    };
    const auto found = NAMES.find(number);
    return found != NAMES.end() ? std::string("system call ") + found->second
                                : "system call " + std::to_string(number);
}
