/*
 * Looks variables up through GetEnvironmentVariableW, passing the name as UTF-16 and growing the
 * buffer until the value fits.
 */
#include <windows.h>

#include <string>

#include "base/wide_text.hpp"
#include "display/environment.hpp"

namespace {

// The variables in UTF-8; an unpaired surrogate stays visible as invalid UTF-8.
class ProcessEnvironment final : public Environment {
  public:
    std::optional<std::string> variable(const char* name) const override {
        const std::u16string wide_name = utf16_from_utf8(name);
        const auto* name_text = reinterpret_cast<const wchar_t*>(wide_name.c_str());
        std::u16string value(64, u'\0');
        for (;;) {
            // A length of 0 can mean an unset variable or an empty one, and only the last error
            // tells them apart. It is cleared first so that an old ERROR_ENVVAR_NOT_FOUND cannot
            // make an empty variable look unset.
            SetLastError(ERROR_SUCCESS);
            const DWORD length =
                GetEnvironmentVariableW(name_text, reinterpret_cast<wchar_t*>(value.data()),
                                        static_cast<DWORD>(value.size()));
            if (length == 0) {
                if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                    return std::nullopt;
                }
                return std::string();
            }
            // On success the terminator is not counted: 63 units fit the first buffer, while 64
            // report 65 and go round again.
            if (length < value.size()) {
                value.resize(length);
                return utf8_from_utf16(value);
            }
            value.assign(length, u'\0');  // too small: `length` counts the terminator
        }
    }
};

}  // namespace

const Environment& process_environment() {
    static const ProcessEnvironment environment;
    return environment;
}
