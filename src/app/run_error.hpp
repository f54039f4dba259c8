// RunError: why an interactive run ended early; its text follows "Error: ".
#pragma once

#include <string>
#include <utility>

#include "base/io_error.hpp"

class RunError {
  public:
    explicit RunError(std::string text) : text_(std::move(text)) {}
    // So that TRY passes an input/output failure on as the run's.
    explicit RunError(const IoError& error) : text_(error.text()) {}

    const std::string& text() const { return text_; }

  private:
    std::string text_;
};
