#include "app/interactive_run.hpp"

#include <utility>

namespace {

// Everything between opening and closing the audio output.
Result<void, RunError> play_in_the_terminal(RunParts& parts) {
    if (auto entered = parts.enter_terminal(); !entered) {
        return fail(RunError::from(entered.error()));
    }
    // On a failure the terminal stays taken over: the error is reported as it stands.
    TRY(parts.run_pad_loop());
    if (auto restored = parts.restore_terminal(); !restored) {
        return fail(RunError::from(restored.error()));
    }
    return {};
}

}  // namespace

Result<void, RunError> run_interactive(RunParts& parts) {
    TRY(parts.open_audio());
    auto result = play_in_the_terminal(parts);
    // Last, so that on a normal end its notice follows the terminal's return.
    parts.close_audio();
    return result;
}
