// The fall-back search on a real host: a forwarding host whose default device fails, so that
// opening has to search the host's real sinks.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/audio_output.hpp"
#include "support/forwarding_audio_host.hpp"

class FailingDefaultHost final : public ForwardingAudioHost {
  public:
    using ForwardingAudioHost::ForwardingAudioHost;
    std::optional<AudioDevice> default_output_device() override { return AudioDevice{"gone"}; }
};

// Opening through `host` without its default device finds the private server's 48 kHz
// stereo null sink, writes nothing, and closes with the notice alone.
inline void expect_the_fall_back_search_opens_the_null_sink(std::unique_ptr<AudioHost> host) {
    FailingDefaultHost failing(std::move(host));
    std::vector<std::string> lines;
    auto output = AudioOutput::open_default(
        failing, [&lines](std::string_view line) { lines.emplace_back(line); });
    ASSERT_TRUE(output) << output.error().text();
    EXPECT_THAT(failing.built(),
                testing::ElementsAre(OutputConfig{2, 48'000, 2'048, SampleEncoding::F32}));
    EXPECT_TRUE(lines.empty());
    output->close();
    EXPECT_THAT(lines, testing::ElementsAre(std::string(CLOSING_NOTICE)));
}
