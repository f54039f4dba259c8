// The ALSA host on a given library; make_platform_audio_host() gives it the system's when
// no sound server answers. With no library (null) it is a host without devices.
#pragma once

#include <memory>

#include "audio/audio_host.hpp"

struct AlsaLibrary;

std::unique_ptr<AudioHost> make_alsa_audio_host(const AlsaLibrary* library);
