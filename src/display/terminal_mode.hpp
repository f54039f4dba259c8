// TerminalMode: the one owner of the taken-over terminal. It takes the terminal over for the
// pad step by step (raw input, alternate screen, hidden cursor), records each step it took,
// and on every way out undoes exactly those steps, the last taken first: restore() after a
// quit key, give_back() after a failure (the destructor too). The rescue it is given is told
// of every step, for the ways out that do not pass here (a fatal fault, a signal).
#pragma once

#include "display/terminal_rescue.hpp"
#include "display/terminal_writer.hpp"
#include "terminal/terminal_device.hpp"

class TerminalMode {
  public:
    // Everything is lent and must outlive the mode; nothing is taken yet.
    TerminalMode(TerminalWriter& writer, TerminalDevice& device, TerminalRescue& rescue)
        : writer_(&writer), device_(&device), rescue_(&rescue) {}
    TerminalMode(const TerminalMode&) = delete;
    TerminalMode& operator=(const TerminalMode&) = delete;
    // Gives back whatever is still taken, as give_back() does.
    ~TerminalMode() { give_back(); }

    // raw_input_on, switch_to_alternate_screen, hide_cursor, flush. Stops at the first
    // failing step and returns its error; the steps taken before it stay taken (and recorded).
    Result<void, IoError> enter();
    // Undoes the steps taken, the last first: show_cursor, switch_to_main_screen, flush,
    // raw_input_off (after a full enter, exactly those). Stops at the first failing step and
    // returns its error; what was not given back stays recorded.
    Result<void, IoError> restore();
    // The same steps, each tried whatever became of the one before it, their errors
    // ignored: the way out after a failure, whose own error is the one to report. Afterwards
    // nothing counts as taken. Does nothing when nothing is taken.
    void give_back();

  private:
    bool taken(TerminalStep step) const { return (taken_ & step_bit(step)) != 0; }
    template <class Step>
    Result<void, IoError> take(TerminalStep step, Step take_it);
    Result<void, IoError> undo(bool go_on_after_a_failure);
    void release(TerminalStep step);

    TerminalWriter* writer_;
    TerminalDevice* device_;
    TerminalRescue* rescue_;
    TerminalSteps taken_ = 0;
};
