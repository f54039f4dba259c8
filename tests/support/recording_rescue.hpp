// RecordingRescue: a TerminalRescue that keeps what it is told, in order, and the steps it
// would undo if the process ended now.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "display/terminal_rescue.hpp"

class RecordingRescue final : public TerminalRescue {
  public:
    std::vector<std::string> calls;  // "taking raw input", "given back hidden cursor", ...
    std::vector<std::string>* journal = nullptr;  // the same calls, among others
    TerminalSteps steps = 0;

    void taking(TerminalStep step) override {
        steps |= step_bit(step);
        note("taking " + name(step));
    }
    void given_back(TerminalStep step) override {
        steps &= ~step_bit(step);
        note("given back " + name(step));
    }

    // In the order of the steps.
    static std::string name(TerminalStep step) {
        static const std::array<const char*, 3> names = {"raw input", "alternate screen",
                                                         "hidden cursor"};
        return names.at(static_cast<std::size_t>(step));
    }

  private:
    void note(const std::string& call) {
        calls.push_back(call);
        if (journal != nullptr) {
            journal->push_back(call);
        }
    }
};
