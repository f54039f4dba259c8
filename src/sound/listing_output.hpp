// Nothing left to do: main prepares the standard streams for every mode, the check listing
// included (base/standard_streams.hpp).
#pragma once

void prepare_listing_output();
