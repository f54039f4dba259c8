// UTF-8 checks shared by the terminal layer.
#pragma once

#include <string_view>

// Well-formed UTF-8: no stray or missing continuation bytes, no over-long forms, no
// surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);
