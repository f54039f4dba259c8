#include <cstdlib>

#include "display/environment.hpp"

namespace {

class ProcessEnvironment final : public Environment {
  public:
    std::optional<std::string> variable(const char* name) const override {
        // Read on the main thread only; nothing in the program changes its environment.
        const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    }
};

}  // namespace

const Environment& process_environment() {
    static const ProcessEnvironment environment;
    return environment;
}
