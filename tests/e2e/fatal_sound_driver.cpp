// Test-only program: the interactive run as the program runs it (its terminal and its keys),
// on an audio output whose device is simulated and whose output thread is this program's
// own: a thread that renders the output as a device would and calls fatal() as soon as it
// carries sound. Struck once, the pad meets a fatal fault on the audio output thread while
// it is shown.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "base/fatal.hpp"
#include "base/standard_streams.hpp"
#include "support/program_run.hpp"
#include "support/simulated_audio_host.hpp"

namespace {

using namespace std::chrono_literals;

// Renders a hundredth of a second at a time until the stream stops.
void play_until_the_first_sound(const std::shared_ptr<SimulatedStream>& stream) {
    while (const auto samples = stream->render_f32(480)) {
        if (std::any_of(samples->begin(), samples->end(), [](float s) { return s != 0.0F; })) {
            fatal("the test's audio output carries its first sound");
        }
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace

int main() {
    prepare_standard_streams();
    const SoundBank bank = SoundBank::load();
    SimulatedAudioHost host;
    SimulatedDevice device;
    device.id = "simulated";
    host.devices = {device};
    host.default_id = device.id;
    std::thread output_thread;
    const auto run = run_interactive(bank, [&] {
        auto opened = AudioOutput::open_default(host, standard_error_lines());
        if (opened) {
            output_thread = std::thread(play_until_the_first_sound, host.last_stream());
        }
        return opened;
    });
    if (output_thread.joinable()) {
        output_thread.join();  // the audio output is closed: its stream renders no more
    }
    if (!run) {
        std::fprintf(stderr, "Error: %s\n", run.error().text().c_str());
        return 1;
    }
    return 0;
}
