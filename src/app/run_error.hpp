// RunError: why an interactive run ended early; its text follows "Error: ".
#pragma once

#include <string>
#include <utility>

#include "base/io_error.hpp"

struct RunError {
    explicit RunError(std::string text) : text(std::move(text)) {}
    // So that TRY passes an input/output failure on as the run's.
    explicit RunError(const IoError& error) : text(error.describe()) {}

    std::string text;
};
