// The sound systems' client libraries are loaded at run time; a system without one (or with
// one that lacks a function its host calls) lacks that sound system, and says nothing: its
// host has no devices at all and answers every question about one "device not available".
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/alsa/host.hpp"
#include "audio/alsa/library.hpp"
#include "audio/pipewire/host.hpp"
#include "audio/pipewire/library.hpp"
#include "audio/pulse/host.hpp"
#include "audio/pulse/library.hpp"
#include "support/probe_feed.hpp"

// One client library: how the program loads it (the system's, or one by name through the
// program's own loader) and makes its host, a name that no system has, and a device and
// stream format to ask the host for. The cases stay outside the anonymous namespace, so the
// tests' names end in <Libpipewire>, <Libpulse> and <Libasound>.
template <typename Table, const Table* (*SYSTEM)(), const Table* (*LOAD)(const char*),
          std::unique_ptr<AudioHost> (*MAKE_HOST)(const Table*)>
struct ClientLibraryCase {
    static const Table* system() { return SYSTEM(); }
    static const Table* load(const char* soname) { return LOAD(soname); }
    static std::unique_ptr<AudioHost> host(const Table* library) { return MAKE_HOST(library); }
};

// The names a table lacks, from the library's own list.
#define THWACK_NOTE_UNRESOLVED(name, ...) \
    if (library.name == nullptr) {        \
        names.emplace_back(#name);        \
    }

struct Libpipewire
    : ClientLibraryCase<PipeWireLibrary, pipewire_library, load_function_table<PipeWireLibrary>,
                        make_pipewire_audio_host> {
    static constexpr const char* MISSING = "libthwack-no-such-library.so.0";
    static inline const AudioDevice DEVICE{"@DEFAULT_AUDIO_SINK@"};
    static inline const OutputConfig CONFIG{2, 48000, std::nullopt, SampleEncoding::F32};
    static std::vector<std::string> unresolved(const PipeWireLibrary& library) {
        std::vector<std::string> names;
        THWACK_PIPEWIRE_FUNCTIONS(THWACK_NOTE_UNRESOLVED)
        return names;
    }
};

struct Libpulse : ClientLibraryCase<PulseLibrary, pulse_library, load_function_table<PulseLibrary>,
                                    make_pulse_audio_host> {
    static constexpr const char* MISSING = "libthwack-no-such-library.so.0";
    static inline const AudioDevice DEVICE{"sink"};
    static inline const OutputConfig CONFIG{2, 48000, std::nullopt, SampleEncoding::F32};
    static std::vector<std::string> unresolved(const PulseLibrary& library) {
        std::vector<std::string> names;
        THWACK_PULSE_FUNCTIONS(THWACK_NOTE_UNRESOLVED)
        return names;
    }
};

struct Libasound : ClientLibraryCase<AlsaLibrary, alsa_library, load_function_table<AlsaLibrary>,
                                     make_alsa_audio_host> {
    static constexpr const char* MISSING = "libthwack-no-such-library.so.2";
    static inline const AudioDevice DEVICE{"default"};
    static inline const OutputConfig CONFIG{2, 48000, 2048, SampleEncoding::F32};
    static std::vector<std::string> unresolved(const AlsaLibrary& library) {
        std::vector<std::string> names;
        THWACK_ALSA_FUNCTIONS(THWACK_NOTE_UNRESOLVED)
        return names;
    }
};

#undef THWACK_NOTE_UNRESOLVED

namespace {

template <typename Library>
class ClientLibrary : public ::testing::Test {};

using Libraries = ::testing::Types<Libpipewire, Libpulse, Libasound>;
TYPED_TEST_SUITE(ClientLibrary, Libraries);

TYPED_TEST(ClientLibrary, TheSystemLibraryLoadsOnceWithEveryFunction) {
    const auto* library = TypeParam::system();
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(TypeParam::system(), library);
    EXPECT_EQ(TypeParam::unresolved(*library), std::vector<std::string>{});
}

TYPED_TEST(ClientLibrary, AMissingOrIncompleteLibraryIsNone) {
    for (const char* soname : {TypeParam::MISSING, "libm.so.6"}) {
        EXPECT_EQ(TypeParam::load(soname), nullptr) << soname;
    }
}

TYPED_TEST(ClientLibrary, WithoutTheLibraryTheHostHasNoDevicesAndBuildsNoStream) {
    const std::unique_ptr<AudioHost> host = TypeParam::host(TypeParam::load(TypeParam::MISSING));
    EXPECT_EQ(host->default_output_device(), std::nullopt);
    const auto devices = host->output_devices();
    ASSERT_TRUE(devices);
    EXPECT_TRUE(devices->empty());
    EXPECT_EQ(host->default_format(TypeParam::DEVICE).error(), DeviceError::not_available());
    auto stream = host->build_stream(TypeParam::DEVICE, TypeParam::CONFIG, probe_feed({}));
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), DeviceError::not_available());
}

}  // namespace
