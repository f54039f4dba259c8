/*
 * Supplies the parts of an interactive run that the caller doesn't choose, and passes them to the
 * overload that takes RunParts.
 */
#include "support/program_run.hpp"

#include "app/clock.hpp"
#include "display/terminal_writer.hpp"
#include "input/terminal_input.hpp"

Result<void, RunError> run_interactive(
    const SoundBank& bank, const std::function<Result<AudioOutput, AudioOpenError>()>& open_audio) {
    // The writer and the clock end with this call, so nothing that outlives it may refer to them.
    TerminalWriter standard_output;
    SteadyClock clock;
    return run_interactive(bank, RunParts{.open_audio = open_audio,
                                          .writer = standard_output,
                                          .terminal = controlling_terminal(),
                                          .rescue = process_terminal_rescue(),
                                          .open_input = open_terminal_input,
                                          .clock = clock});
}
