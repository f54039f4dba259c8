// RunError: why an interactive run ended early; its text follows "Error: ".
#pragma once

#include <string>

#include "audio/audio_output.hpp"
#include "base/io_error.hpp"

class RunError {
  public:
    // So that TRY passes a failure to open the sound or an input/output failure on as the
    // run's.
    explicit RunError(const AudioOpenError& error) : text_(error.text()) {}
    explicit RunError(const IoError& error) : text_(error.text()) {}

    const std::string& text() const { return text_; }

  private:
    std::string text_;
};
