// The PulseAudio client library is loaded at run time; a system without it (or with a
// library that lacks a function the host calls) has no sound server, and says nothing.
#include <gtest/gtest.h>

#include "audio/audio_host_pulse_posix.hpp"
#include "audio/pulse_library_posix.hpp"
#include "support/host_without_library.hpp"

namespace {

TEST(PulseLibrary, TheSystemLibraryLoadsWithEveryFunction) {
    const PulseLibrary* library = pulse_library();
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(pulse_library(), library);  // loaded once
#define THWACK_EXPECT_RESOLVED(name) EXPECT_NE(library->name, nullptr) << #name;
    THWACK_PULSE_FUNCTIONS(THWACK_EXPECT_RESOLVED)
#undef THWACK_EXPECT_RESOLVED
}

TEST(PulseLibrary, AMissingOrIncompleteLibraryIsNone) {
    for (const char* soname : {"libthwack-no-such-library.so.0", "libm.so.6"}) {
        EXPECT_EQ(load_pulse_library(soname), nullptr) << soname;
    }
}

TEST(PulseLibrary, WithoutTheLibraryTheHostHasNoDevicesAndBuildsNoStream) {
    const std::unique_ptr<AudioHost> host =
        make_pulse_audio_host(load_pulse_library("libthwack-no-such-library.so.0"));
    expect_no_device_without_the_library(*host, {"sink"},
                                         {2, 48000, std::nullopt, SampleEncoding::F32});
}

}  // namespace
