// Test stand-ins for the terminal layer's surroundings: an environment from a table and a
// terminal device of a fixed size that records raw-input switches.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "display/environment.hpp"
#include "terminal/terminal_device.hpp"

// Lookups answer from a map filled at construction, and a name that isn't in it gives no value.
// The device is steered through its public fields: a test sets a failure flag or another size
// before the call it should affect. Each overridden device call first logs its name, if there is a
// journal, and then succeeds or fails.
class TableEnvironment final : public Environment {
  public:
    TableEnvironment() = default;
    TableEnvironment(std::initializer_list<std::pair<const std::string, std::string>> values)
        : values_(values) {}
    std::optional<std::string> variable(const char* name) const override {
        auto found = values_.find(name);
        if (found == values_.end()) {
            return std::nullopt;
        }
        return found->second;
    }

  private:
    std::map<std::string, std::string> values_;
};

class FakeTerminalDevice final : public TerminalDevice {
  public:
    TerminalSize size{80, 24};
    bool size_fails = false;
    bool raw_on_fails = false;
    bool raw_off_fails = false;
    // Borrowed: the vector must outlive the device's last call. Null logs nothing.
    std::vector<std::string>* journal = nullptr;

    Result<void, IoError> raw_input_on() override { return step("raw_input_on", raw_on_fails); }
    Result<void, IoError> raw_input_off() override { return step("raw_input_off", raw_off_fails); }
    Result<TerminalSize, IoError> terminal_size() override {
        if (journal != nullptr) {
            journal->push_back("terminal_size");
        }
        if (size_fails) {
            return fail(IoError{"no terminal size", 25});
        }
        return size;
    }

  private:
    // The name is logged before the flag is looked at, so a failed switch shows in the journal
    // too.
    Result<void, IoError> step(const char* name, bool fails) {
        if (journal != nullptr) {
            journal->push_back(name);
        }
        if (fails) {
            return fail(IoError{std::string(name) + " failed", 25});
        }
        return {};
    }
};
