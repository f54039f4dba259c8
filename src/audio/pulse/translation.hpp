// Between the PulseAudio server's terms and the device layer's: sample formats, error codes,
// channel maps and sink names.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <optional>
#include <string>

#include "audio/device_error.hpp"
#include "audio/device_format.hpp"
#include "audio/pulse/library.hpp"

// The server's own name for whatever its default sink is at the moment. The default device
// goes by it, so a stream opened on it follows the output the user chooses.
inline constexpr const char* DEFAULT_SINK = "@DEFAULT_SINK@";

// The encoding the mixer writes for a sink's format. The server converts every stream to its
// sink's format, so one the mixer cannot write is stood in for by the native one of the same
// width: nothing is lost, and the stream keeps the sink's rate, channels and short buffer.
std::optional<SampleEncoding> encoding_of(pa_sample_format_t format);
// The server's format for an encoding the mixer writes; empty for those it has none for.
std::optional<pa_sample_format_t> pulse_format_of(SampleEncoding encoding);

// A failed request's code as a device error.
DeviceError error_from_code(const PulseLibrary& pulse, int code);
// A playback fault: the device has gone, or anything else the server reports.
DeviceError fault_from_code(const PulseLibrary& pulse, int code);

// The positions of a stream's channels. With the sink's channel count they are the sink's
// own, so the first two channels land on its first two speakers whatever its layout; any
// other count starts with front-left and front-right (ALSA's order; mono for one channel),
// which the server maps onto the sink by position.
pa_channel_map stream_channel_map(const PulseLibrary& pulse, std::uint8_t channels,
                                  const pa_channel_map& sink_map);

// The sound card's name for a sink: the card's own where the sink sits on one, otherwise the
// sink's description, which every sink has (a null sink's is "Null Output").
std::optional<std::string> adapter_name_of(const PulseLibrary& pulse, const pa_sink_info& info);
