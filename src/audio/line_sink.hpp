// Where the audio output's lines go: the device-list line, the fault line, the closing
// notice.
#pragma once

#include <functional>
#include <string_view>

// One whole line (with its line break) per call; called from the main thread and from the
// output thread. The program uses standard_error_lines() (audio_output.hpp).
using LineSink = std::function<void(std::string_view line)>;
