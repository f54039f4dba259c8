// What a sound host promises when its client library could not be loaded: no devices at all,
// and every question about a device answered "device not available".
#pragma once

#include <gtest/gtest.h>

#include <span>

#include "audio/audio_host.hpp"

inline void expect_no_device_without_the_library(AudioHost& host, const AudioDevice& device,
                                                 const OutputConfig& config) {
    EXPECT_EQ(host.default_output_device(), std::nullopt);
    const auto devices = host.output_devices();
    ASSERT_TRUE(devices);
    EXPECT_TRUE(devices->empty());
    const DeviceError gone = DeviceError::not_available();
    EXPECT_EQ(host.default_format(device).error(), gone);
    auto stream = host.build_stream(
        device, config, [](std::span<std::byte> /*buffer*/) {},
        [](const DeviceError& /*fault*/) {});
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), gone);
}
