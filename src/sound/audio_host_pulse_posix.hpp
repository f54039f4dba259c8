// The PulseAudio host on a given client library; make_platform_audio_host() gives it the
// system's. With no library (null) it is a host without a server.
#pragma once

#include <memory>

#include "sound/audio_host.hpp"

struct PulseLibrary;

std::unique_ptr<AudioHost> make_pulse_audio_host(const PulseLibrary* library);
