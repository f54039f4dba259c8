// Environment variables read through the wide Windows calls, as the terminal layer sees them.
#include <gtest/gtest.h>
#include <windows.h>

#include "base/utf8.hpp"
#include "display/environment.hpp"

namespace {

class WindowsEnvironment : public testing::Test {
  protected:
    // The environment belongs to the whole process. A null value removes the variable, so no test
    // sees what another one set, on which UnsetIsNothing depends.
    void TearDown() override { SetEnvironmentVariableW(L"THWACK_TEST_VARIABLE", nullptr); }
};

TEST_F(WindowsEnvironment, UnsetIsNothing) {
    EXPECT_EQ(process_environment().variable("THWACK_TEST_VARIABLE"), std::nullopt);
}

TEST_F(WindowsEnvironment, EmptyIsEmptyNotUnset) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"THWACK_TEST_VARIABLE", L""));
    // The expected side is an optional that holds a string, which is not equal to nullopt.
    EXPECT_EQ(process_environment().variable("THWACK_TEST_VARIABLE"), std::string());
}

TEST_F(WindowsEnvironment, ValueArrivesAsUtf8) {
    // wchar_t has 16 bits on Windows, so U+1F941 is stored as two surrogates. They must come out
    // as one four-byte sequence, not as two of three bytes.
    ASSERT_TRUE(SetEnvironmentVariableW(L"THWACK_TEST_VARIABLE", L"x\u00b7\U0001F941"));
    EXPECT_EQ(process_environment().variable("THWACK_TEST_VARIABLE"),
              std::string("x\xC2\xB7\xF0\x9F\xA5\x81"));
}

TEST_F(WindowsEnvironment, LongValueIsWhole) {
    // Long enough that a read through a small fixed buffer would cut it short; the comparison
    // checks both length and content.
    const std::wstring value(5000, L'a');
    ASSERT_TRUE(SetEnvironmentVariableW(L"THWACK_TEST_VARIABLE", value.c_str()));
    EXPECT_EQ(process_environment().variable("THWACK_TEST_VARIABLE"), std::string(5000, 'a'));
}

// An unpaired surrogate is not Unicode: the value must not pass as valid UTF-8.
TEST_F(WindowsEnvironment, UnpairedSurrogateStaysInvalid) {
    const wchar_t value[] = {L'1', static_cast<wchar_t>(0xD800), 0};
    ASSERT_TRUE(SetEnvironmentVariableW(L"THWACK_TEST_VARIABLE", value));
    const auto read = process_environment().variable("THWACK_TEST_VARIABLE");
    // The variable still counts as set, and the check comes before the optional is read.
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(is_valid_utf8(*read));
}

}  // namespace
