#include "app/interactive_run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Records each step and fails the one it is told to.
class RecordingParts : public RunParts {
  public:
    explicit RecordingParts(std::string failing = "") : failing_(std::move(failing)) {}

    Result<void, RunError> open_audio() override {
        if (step("open audio")) {
            return fail(RunError{"NoDevice"});
        }
        return {};
    }
    void close_audio() override { step("close audio"); }
    Result<void, IoError> enter_terminal() override {
        if (step("enter terminal")) {
            return fail(
                IoError{.message = "raw input: Inappropriate ioctl for device", .os_code = 25});
        }
        return {};
    }
    Result<void, IoError> restore_terminal() override {
        if (step("restore terminal")) {
            return fail(IoError{.message = "flush: Input/output error", .os_code = 5});
        }
        return {};
    }
    Result<void, RunError> run_pad_loop() override {
        if (step("pad loop")) {
            return fail(RunError{"read: Input/output error (os error 5)"});
        }
        return {};
    }

    std::vector<std::string> steps;

  private:
    bool step(const std::string& name) {
        steps.push_back(name);
        return name == failing_;
    }
    std::string failing_;
};

struct Path {
    std::string failing;
    std::vector<std::string> steps;
    std::optional<std::string> error;
};

TEST(InteractiveRun, TakesAndLetsGoInOrderOnEveryPath) {
    const std::vector<Path> paths = {
        {"",
         {"open audio", "enter terminal", "pad loop", "restore terminal", "close audio"},
         std::nullopt},
        // Nothing is open yet: no notice, the terminal untouched.
        {"open audio", {"open audio"}, "NoDevice"},
        {"enter terminal",
         {"open audio", "enter terminal", "close audio"},
         "raw input: Inappropriate ioctl for device (os error 25)"},
        // The terminal is left taken over: no restore on a failure.
        {"pad loop",
         {"open audio", "enter terminal", "pad loop", "close audio"},
         "read: Input/output error (os error 5)"},
        {"restore terminal",
         {"open audio", "enter terminal", "pad loop", "restore terminal", "close audio"},
         "flush: Input/output error (os error 5)"},
    };
    for (const Path& path : paths) {
        RecordingParts parts(path.failing);
        auto result = run_interactive(parts);
        EXPECT_EQ(parts.steps, path.steps) << "failing: " << path.failing;
        if (path.error) {
            ASSERT_FALSE(result.ok()) << "failing: " << path.failing;
            EXPECT_EQ(result.error().text, *path.error);
        } else {
            EXPECT_TRUE(result.ok());
        }
    }
}

}  // namespace
