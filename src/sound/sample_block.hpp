// Memory for decoded samples. The whole bank is written once at start-up into fresh
// memory; where the system can map that memory in large pages, it is asked to, because on
// some machines every small page costs a fault as expensive as decoding a frame.
#pragma once

#include <cstddef>
#include <memory>

// Room for `count` floats, not initialised.
std::shared_ptr<float[]> allocate_sample_block(std::size_t count);
