#include "sound/listing_output.hpp"

// main prepared the standard streams (base/standard_streams.hpp) before anything else.
void prepare_listing_output() {}
