#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "sound/sample_block.hpp"

namespace {

constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20;

}  // namespace

std::shared_ptr<float[]> allocate_sample_block(std::size_t count) {
    const std::size_t bytes = count * sizeof(float);
    if (bytes < LARGE_PAGE) {
        return std::make_shared_for_overwrite<float[]>(count);
    }
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t length = (bytes + page - 1) / page * page;
    // Over-allocate by one large page, then give back what lies outside an aligned start.
    void* mapped = mmap(nullptr, length + LARGE_PAGE, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return std::make_shared_for_overwrite<float[]>(count);
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::size_t head = (LARGE_PAGE - start % LARGE_PAGE) % LARGE_PAGE;
    std::byte* const aligned = static_cast<std::byte*>(mapped) + head;
    if (head != 0) {
        munmap(mapped, head);
    }
    munmap(aligned + length, LARGE_PAGE - head);
    // Only a hint: without transparent huge pages the block is ordinary memory.
    madvise(aligned, length, MADV_HUGEPAGE);
    return {reinterpret_cast<float*>(aligned), [length](float* block) { munmap(block, length); }};
}
