// Environment: the process's environment variables, as the terminal layer reads them.
#pragma once

#include <optional>
#include <string>

class Environment {
  public:
    virtual ~Environment() = default;
    // The variable's bytes (UTF-8 where the platform's form is not), or nothing when unset.
    virtual std::optional<std::string> variable(const char* name) const = 0;
};

const Environment& process_environment();
