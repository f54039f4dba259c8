// RunError: why an interactive run ended early; its text follows "Error: ".
#pragma once

#include <string>

#include "base/io_error.hpp"

struct RunError {
    std::string text;

    static RunError from(const IoError& error) { return {error.describe()}; }
};
