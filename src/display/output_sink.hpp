// OutputSink: where the terminal layer's bytes go. The program's form is the buffered
// standard output; tests put a recording form in its place.
#pragma once

#include <string_view>

#include "base/io_error.hpp"
#include "base/result.hpp"

class OutputSink {
  public:
    virtual ~OutputSink() = default;
    // Appends bytes. A full buffer or a finished line may hand buffered bytes on early.
    virtual Result<void, IoError> write(std::string_view bytes) = 0;
    // Hands everything buffered to the terminal.
    virtual Result<void, IoError> flush() = 0;
};
