// The PulseAudio host on a given client library; make_platform_audio_host() uses it with the
// system's whenever a server is there. With no library (null) it is a host without a server.
#pragma once

#include <memory>

#include "audio/audio_host.hpp"

struct PulseLibrary;

std::unique_ptr<AudioHost> make_pulse_audio_host(const PulseLibrary* library);

// The host, connected, when a server is there: one answered, or one accepted the connection
// and then fell silent. Null when no server is there at all.
std::unique_ptr<AudioHost> find_pulse_audio_host(const PulseLibrary* library);
