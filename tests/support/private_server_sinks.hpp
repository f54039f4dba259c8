// The private server's sinks as the host tests change them: through pactl, which both servers
// answer (PipeWire through pipewire-pulse, whose null sinks are PipeWire nodes like any
// other), each change waited for until the host under test has heard of it.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "audio/audio_host.hpp"

// What pactl prints for `arguments`, its trailing line breaks and spaces dropped.
inline std::string pactl(const std::string& arguments) {
    std::string out;
    if (FILE* pipe = popen(("pactl " + arguments).c_str(), "r")) {
        char line[256] = {};
        while (fgets(line, sizeof line, pipe) != nullptr) {
            out += line;
        }
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

// Waits up to two seconds for `done`: for what the server does in its own time.
template <typename Condition>
bool eventually(Condition done) {
    for (int i = 0; i < 200 && !done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Loads a further null sink in the format `options` give, and waits until `host` can
// describe it: a connection made earlier hears of a new sink in its own time. Without
// norewinds a new stream on a PulseAudio null sink stalls for more than a second. Its
// module index, for unload_module.
inline std::string load_null_sink(AudioHost& host, const std::string& name,
                                  const std::string& options) {
    const std::string index =
        pactl("load-module module-null-sink norewinds=1 sink_name=" + name + " " + options);
    eventually([&] { return host.describe({name}).ok(); });
    return index;
}

// Whether the server unloaded module `index`.
[[nodiscard]] inline bool unload_module(const std::string& index) {
    return std::system(("pactl unload-module " + index).c_str()) == 0;
}
