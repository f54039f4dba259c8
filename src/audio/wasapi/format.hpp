// WASAPI's words for what the device layer says: wave formats and failed calls.
#pragma once

#include <audioclient.h>
#include <windows.h>

#include <cstdint>
#include <optional>

#include "audio/device_error.hpp"
#include "audio/device_format.hpp"

// The encoding of a wave format, or nothing for one the mixer cannot write.
std::optional<SampleEncoding> encoding_of(const WAVEFORMATEX& format);

// The extensible format for a config, or nothing for an encoding WASAPI does not carry.
std::optional<WAVEFORMATEXTENSIBLE> wave_format_of(std::uint16_t channels, std::uint32_t rate,
                                                   SampleEncoding encoding);

// The device error for a failed call while finding, describing or building.
DeviceError error_from(HRESULT result);
// A fault of a running stream: the device has gone, or anything else.
DeviceError fault_from(HRESULT result);

// The buffer length asked of the device, in 100 ns units; 0 leaves it to the device.
std::uint64_t requested_buffer_duration_100ns(const OutputConfig& config);
