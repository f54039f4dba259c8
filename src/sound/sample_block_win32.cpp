/*
 * Takes uninitialised floats from the ordinary heap, without asking for large pages.
 */
#include "sound/sample_block.hpp"

std::shared_ptr<float[]> allocate_sample_block(std::size_t count) {
    return std::make_shared_for_overwrite<float[]>(count);
}
