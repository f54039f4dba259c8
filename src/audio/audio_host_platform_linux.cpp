// Which device layer serves on Linux. A PipeWire server answering on its own socket is
// spoken to natively: only there does the program learn where in the graph's cycle each
// buffer falls. Otherwise a PulseAudio server (or PipeWire serving only its protocol). A
// sound server is used alone whenever one is there: ALSA's default device on such a system is
// routed into that same server, with far more latency. Without a server, ALSA's devices.
#include <memory>

#include "audio/alsa/host.hpp"
#include "audio/alsa/library.hpp"
#include "audio/audio_host.hpp"
#include "audio/pipewire/host.hpp"
#include "audio/pipewire/library.hpp"
#include "audio/pulse/host.hpp"
#include "audio/pulse/library.hpp"

std::unique_ptr<AudioHost> make_platform_audio_host() {
    if (std::unique_ptr<AudioHost> graph = find_pipewire_audio_host(pipewire_library())) {
        return graph;
    }
    if (std::unique_ptr<AudioHost> server = find_pulse_audio_host(pulse_library())) {
        return server;
    }
    return make_alsa_audio_host(alsa_library());
}
