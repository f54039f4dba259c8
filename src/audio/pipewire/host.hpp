// The native PipeWire host on a given client library; make_platform_audio_host() uses it
// with the system's whenever a PipeWire server answers on its own socket. With no library
// (null) it is a host without a server.
#pragma once

#include <memory>

#include "audio/audio_host.hpp"

struct PipeWireLibrary;

std::unique_ptr<AudioHost> make_pipewire_audio_host(const PipeWireLibrary* library);

// The host, connected, when a PipeWire server answers on its socket; null otherwise.
std::unique_ptr<AudioHost> find_pipewire_audio_host(const PipeWireLibrary* library);
