// The program as it was before hits were timed from their keys: every hit waits behind the
// whole queue. The latency benchmark plays it beside build/thwack.
#include <cstdio>
#include <string>

#include "audio/audio_output.hpp"
#include "base/standard_streams.hpp"
#include "sound/sound_bank.hpp"
#include "support/appending_audio_host.hpp"
#include "support/program_run.hpp"

int main() {
    prepare_standard_streams();
    const SoundBank bank = SoundBank::load();
    AppendingAudioHost host(make_platform_audio_host());
    auto run = run_interactive(
        bank, [&host] { return AudioOutput::open_default(host, standard_error_lines()); });
    if (!run) {
        const std::string line = "Error: " + run.error().text() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 1;
    }
    return 0;
}
