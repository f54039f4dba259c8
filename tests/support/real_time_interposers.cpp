// The guard's interposers: allocation, free and mutex lock, each caught when the calling
// thread has the guard armed and passed on as it was called either way. A sanitizer owns
// malloc and operator new in its build, so there its own hooks see every allocation instead.
#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "support/real_time_guard.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define THWACK_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define THWACK_SANITIZER_ALLOCATOR 1
#endif
#endif

#if defined(THWACK_SANITIZER_ALLOCATOR)

extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*on_malloc)(const volatile void* pointer, std::size_t size),
    void (*on_free)(const volatile void* pointer));

namespace {

void on_malloc(const volatile void* /*pointer*/, std::size_t size) {
    real_time_caught("allocation", size);
}
void on_free(const volatile void* pointer) {
    if (pointer != nullptr) {
        real_time_caught("free", 0);
    }
}
// Before main, so before any stream's thread.
const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free);

}  // namespace

const char* real_time_interposed() {
    return hooks_installed != 0
               ? "allocation and free (the sanitizer's hooks), pthread_mutex_lock"
               : "pthread_mutex_lock; allocation not checked (the sanitizer took no hooks)";
}
bool real_time_malloc_checked() {
    return hooks_installed != 0;
}

#else  // the interposers' own allocation and free, passed on to the C library's

#if defined(_WIN32)
#include <malloc.h>  // _aligned_malloc

// The C runtime is a library of Windows' own, so the link wraps its allocator's names
// (--wrap) for every object it links, the compiler's static libraries too.
extern "C" {
void* __real_malloc(std::size_t size);
void __real_free(void* pointer);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* pointer, std::size_t size);

void* __wrap_malloc(std::size_t size) {
    real_time_caught("malloc", size);
    return __real_malloc(size);
}
void __wrap_free(void* pointer) {
    if (pointer != nullptr) {
        real_time_caught("free", 0);
    }
    __real_free(pointer);
}
void* __wrap_calloc(std::size_t count, std::size_t size) {
    real_time_caught("calloc", count * size);
    return __real_calloc(count, size);
}
void* __wrap_realloc(void* pointer, std::size_t size) {
    real_time_caught("realloc", size);
    return __real_realloc(pointer, size);
}
}

namespace {
void* raw_allocate(std::size_t size) {
    return __real_malloc(size);
}
void raw_free(void* pointer) {
    __real_free(pointer);
}
void* raw_allocate_aligned(std::size_t alignment, std::size_t size) {
    return _aligned_malloc(size, alignment);
}
void raw_free_aligned(void* pointer) {
    _aligned_free(pointer);
}
}  // namespace

const char* real_time_interposed() {
    return "malloc, calloc, realloc, free, operator new and delete, pthread_mutex_lock (the "
           "aligned forms of the C runtime not)";
}
bool real_time_malloc_checked() {
    return true;
}

#else  // glibc, whose allocator answers under these names too

extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* pointer);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
}

namespace {
void* raw_allocate(std::size_t size) {
    return __libc_malloc(size);
}
void raw_free(void* pointer) {
    __libc_free(pointer);
}
void* raw_allocate_aligned(std::size_t alignment, std::size_t size) {
    return __libc_memalign(alignment, size);
}
void raw_free_aligned(void* pointer) {
    __libc_free(pointer);
}
}  // namespace

extern "C" {
void* malloc(std::size_t size) noexcept {
    real_time_caught("malloc", size);
    return __libc_malloc(size);
}
void free(void* pointer) noexcept {
    if (pointer != nullptr) {
        real_time_caught("free", 0);
    }
    __libc_free(pointer);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    real_time_caught("calloc", count * size);
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) noexcept {
    real_time_caught("realloc", size);
    return __libc_realloc(pointer, size);
}
void* reallocarray(void* pointer, std::size_t count, std::size_t size) noexcept {
    real_time_caught("reallocarray", count * size);
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(pointer, count * size);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
    real_time_caught("memalign", size);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    real_time_caught("aligned_alloc", size);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    real_time_caught("posix_memalign", size);
    if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        return ENOMEM;
    }
    *out = pointer;
    return 0;
}
void* valloc(std::size_t size) noexcept {
    real_time_caught("valloc", size);
    return __libc_valloc(size);
}
}

const char* real_time_interposed() {
    return "malloc, calloc, realloc, free and the aligned forms, operator new and delete, "
           "pthread_mutex_lock";
}
bool real_time_malloc_checked() {
    return true;
}

#endif

// Every form of operator new and delete, so that each is named as itself.
namespace {
void* allocate(const char* what, std::size_t size) {
    real_time_caught(what, size);
    return raw_allocate(size == 0 ? 1 : size);
}
void* allocate_aligned(const char* what, std::size_t size, std::align_val_t alignment) {
    real_time_caught(what, size);
    return raw_allocate_aligned(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}
void release(const char* what, void* pointer) noexcept {
    if (pointer != nullptr) {
        real_time_caught(what, 0);
    }
    raw_free(pointer);
}
void release_aligned(const char* what, void* pointer) noexcept {
    if (pointer != nullptr) {
        real_time_caught(what, 0);
    }
    raw_free_aligned(pointer);
}
void* or_throw(void* pointer) {
    if (pointer == nullptr) {
        throw std::bad_alloc();
    }
    return pointer;
}
}  // namespace

void* operator new(std::size_t size) {
    return or_throw(allocate("operator new", size));
}
void* operator new[](std::size_t size) {
    return or_throw(allocate("operator new[]", size));
}
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return allocate("operator new", size);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return allocate("operator new[]", size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return or_throw(allocate_aligned("aligned operator new", size, alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return or_throw(allocate_aligned("aligned operator new[]", size, alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t& /*tag*/) noexcept {
    return allocate_aligned("aligned operator new", size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t& /*tag*/) noexcept {
    return allocate_aligned("aligned operator new[]", size, alignment);
}

void operator delete(void* pointer) noexcept {
    release("operator delete", pointer);
}
void operator delete[](void* pointer) noexcept {
    release("operator delete[]", pointer);
}
void operator delete(void* pointer, const std::nothrow_t& /*tag*/) noexcept {
    release("operator delete", pointer);
}
void operator delete[](void* pointer, const std::nothrow_t& /*tag*/) noexcept {
    release("operator delete[]", pointer);
}
void operator delete(void* pointer, std::size_t /*size*/) noexcept {
    release("operator delete", pointer);
}
void operator delete[](void* pointer, std::size_t /*size*/) noexcept {
    release("operator delete[]", pointer);
}
void operator delete(void* pointer, std::align_val_t /*alignment*/) noexcept {
    release_aligned("aligned operator delete", pointer);
}
void operator delete[](void* pointer, std::align_val_t /*alignment*/) noexcept {
    release_aligned("aligned operator delete[]", pointer);
}
void operator delete(void* pointer, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
    release_aligned("aligned operator delete", pointer);
}
void operator delete[](void* pointer, std::size_t /*size*/,
                       std::align_val_t /*alignment*/) noexcept {
    release_aligned("aligned operator delete[]", pointer);
}
void operator delete(void* pointer, std::align_val_t /*alignment*/,
                     const std::nothrow_t& /*tag*/) noexcept {
    release_aligned("aligned operator delete", pointer);
}
void operator delete[](void* pointer, std::align_val_t /*alignment*/,
                       const std::nothrow_t& /*tag*/) noexcept {
    release_aligned("aligned operator delete[]", pointer);
}

#endif

// pthread_mutex_lock, std::mutex's lock: on Windows the link wraps it (--wrap, the library is
// static there); elsewhere it is interposed and passes on to the next definition, the C
// library's or a sanitizer's.
#if defined(_WIN32)
extern "C" int __real_pthread_mutex_lock(pthread_mutex_t* mutex);
extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
    real_time_caught("pthread_mutex_lock", 0);
    return __real_pthread_mutex_lock(mutex);
}
#else
#include <dlfcn.h>

#include <atomic>

namespace {
using MutexLock = int (*)(pthread_mutex_t*);
std::atomic<MutexLock> next_mutex_lock{nullptr};

// The loader's own locks are not this symbol, so looking it up cannot come back here. The
// look-up allocates and frees: it is made before main, and later only for a lock taken
// before that.
MutexLock next_lock() {
    MutexLock next = next_mutex_lock.load(std::memory_order_acquire);
    if (next == nullptr) {
        next = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        next_mutex_lock.store(next, std::memory_order_release);
    }
    return next;
}
const MutexLock looked_up_before_main = next_lock();
}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    real_time_caught("pthread_mutex_lock", 0);
    return next_lock()(mutex);
}
#endif
