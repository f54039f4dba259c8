// RecordingOutput: an OutputSink that keeps every byte, remembers each flush, can fail a
// chosen write or flush, and can hand flushed text to a SimulatedConsole.
#pragma once

#include <string>
#include <vector>

#include "display/output_sink.hpp"
#include "support/simulated_console.hpp"

class RecordingOutput final : public OutputSink {
  public:
    std::string written;                          // every byte, flushed or not
    std::vector<std::string> flushes;             // the bytes each flush handed on (empty ones too)
    std::vector<std::string>* journal = nullptr;  // "write" and "flush" in call order
    SimulatedConsole* console = nullptr;          // flushed text lands here
    int fail_write_number = 0;                    // the n-th write (1-based) fails; 0: none
    int fail_flush_number = 0;                    // the n-th flush (1-based) fails; 0: none

    Result<void, IoError> write(std::string_view bytes) override {
        if (journal != nullptr) {
            journal->push_back("write");
        }
        if (++writes_ == fail_write_number) {
            return fail(IoError{"recorded write failed", 5});
        }
        written += bytes;
        pending_ += bytes;
        return {};
    }

    Result<void, IoError> flush() override {
        if (journal != nullptr) {
            journal->push_back("flush");
        }
        if (++flush_count_ == fail_flush_number) {
            return fail(IoError{"recorded flush failed", 5});
        }
        if (console != nullptr) {
            console->write_text(pending_);
        }
        flushes.push_back(pending_);
        pending_.clear();
        return {};
    }

    const std::string& unflushed() const { return pending_; }

  private:
    std::string pending_;
    int writes_ = 0;
    int flush_count_ = 0;
};
