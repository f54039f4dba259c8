// The interactive run: open the audio output, take the terminal over, run the pad loop
// until a quit key, give the terminal back, close the audio output. Whatever was taken
// is let go of in reverse order; after a failure the terminal is left as it stands and
// only the audio output is closed, so its notice comes before the caller's report.
#pragma once

#include "app/run_error.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"

// The pieces the run takes hold of and lets go of. The program's own are the default
// audio output, the controlling terminal and a pad loop on the real clock; tests put
// recording ones in their place.
class RunParts {
  public:
    virtual ~RunParts() = default;
    virtual Result<void, RunError> open_audio() = 0;
    // Called exactly once on every path on which open_audio succeeded.
    virtual void close_audio() = 0;
    // Raw input, alternate screen, hidden cursor, one flush.
    virtual Result<void, IoError> enter_terminal() = 0;
    // Cursor shown, main screen, one flush, raw input off.
    virtual Result<void, IoError> restore_terminal() = 0;
    // Until a quit key (success) or the first failure.
    virtual Result<void, RunError> run_pad_loop() = 0;
};

Result<void, RunError> run_interactive(RunParts& parts);

struct SoundBank;
// The program's run: the default audio output, the controlling terminal, the real clock.
Result<void, RunError> run_interactive(const SoundBank& bank);
