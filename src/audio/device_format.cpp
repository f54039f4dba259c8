/*
 * Builds the list of formats offered where a server converts streams: the channel counts come
 * first, then each is paired with five encodings at one fixed rate.
 */
#include "audio/device_format.hpp"

std::vector<std::uint16_t> converted_channel_counts(std::uint16_t device_channels) {
    std::vector<std::uint16_t> counts{device_channels};
    for (const std::uint16_t count : {std::uint16_t{2}, std::uint16_t{1}}) {
        // Skips a count already listed: 6 gives 6, 2, 1, while 1 gives 1, 2.
        if (count != device_channels) {
            counts.push_back(count);
        }
    }
    return counts;
}

std::vector<FormatRange> server_converted_formats(std::uint16_t device_channels,
                                                  std::uint32_t rate) {
    std::vector<FormatRange> ranges;
    for (const std::uint16_t channels : converted_channel_counts(device_channels)) {
        for (const SampleEncoding encoding :
             {SampleEncoding::F32, SampleEncoding::I32, SampleEncoding::I24, SampleEncoding::I16,
              SampleEncoding::U8}) {
            // Lowest and highest rate are equal, so each range holds a single rate.
            ranges.push_back({channels, rate, rate, encoding});
        }
    }
    return ranges;
}
