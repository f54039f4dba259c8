// The mixer's output is the same, bit for bit, on every build: renders of fixed clips against
// the SHA-256 digests in tests/support/sound_digests.txt, which the native and the cross builds
// check alike. The clips are made here from integers, not decoded, so that the digests hold
// whatever decoder the machine's libmpg123 picks. A build whose arithmetic rounds one sample
// differently (a fused multiply-add, another resampling order) fails here by name. With
// THWACK_DIGEST_DUMP naming a folder, each render is also written there as raw bytes, to
// compare two builds' output sample by sample.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mixer/mixer.hpp"
#include "support/sample_clip.hpp"
#include "support/sha256.hpp"

namespace {

std::map<std::string, std::string> stored_digests() {
    const char* source = std::getenv("THWACK_SOURCE_DIR");
    std::ifstream file(std::string(source ? source : ".") + "/tests/support/sound_digests.txt");
    std::map<std::string, std::string> digests;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string digest;
        std::string name;
        if (!line.starts_with('#') && words >> digest >> name) {
            digests[name] = digest;
        }
    }
    return digests;
}

// Full-scale noise from a linear congruential generator: every sample a multiple of 2^-23 in
// [-1, 1), exact in a float on every machine.
SoundClip noise_clip(std::uint16_t channels, std::uint32_t rate, std::size_t frames,
                     std::uint32_t seed) {
    std::vector<float> samples(frames * channels);
    std::uint32_t state = seed;
    for (float& sample : samples) {
        state = state * 1'664'525U + 1'013'904'223U;
        sample = static_cast<float>(static_cast<std::int32_t>(state >> 8) - (1 << 23)) /
                 static_cast<float>(1 << 23);
    }
    return make_clip(channels, rate, samples);
}

// Five clips at the rates and layouts the bank holds and one it does not, each starting
// while the ones before still sound, at the program's volume, in device-sized chunks.
TEST(SoundDigest, MixesAreTheStoredOnes) {
    const std::vector<SoundClip> clips = {
        noise_clip(2, 48'000, 9'000, 1), noise_clip(2, 44'100, 8'000, 2),
        noise_clip(1, 48'000, 7'000, 3), noise_clip(1, 44'100, 9'500, 4),
        noise_clip(2, 32'000, 6'000, 5)};
    constexpr float VOLUME = 0.8F;
    constexpr std::size_t CHUNK_FRAMES = 512;
    constexpr std::size_t CHUNKS_BETWEEN_CLIPS = 5;
    constexpr std::size_t CHUNKS = 60;
    const struct {
        SampleEncoding encoding;
        const char* suffix;
    } encodings[] = {
        {SampleEncoding::F32, "f32"}, {SampleEncoding::I16, "s16"}, {SampleEncoding::I24, "s24"}};
    const struct {
        std::uint16_t channels;
        std::uint32_t rate;
    } outputs[] = {{2, 48'000}, {2, 44'100}, {1, 48'000}};
    const std::map<std::string, std::string> stored = stored_digests();
    for (const auto& [channels, rate] : outputs) {
        for (const auto& [encoding, suffix] : encodings) {
            const std::string name =
                "mix-" + std::to_string(channels) + "ch-" + std::to_string(rate) + "." + suffix;
            SCOPED_TRACE(name);
            Mixer mixer = make_mixer(channels, rate);
            const std::size_t chunk_bytes = CHUNK_FRAMES * channels * bytes_per_sample(encoding);
            std::vector<std::byte> out(CHUNKS * chunk_bytes);
            for (std::size_t chunk = 0; chunk < CHUNKS; ++chunk) {
                const std::size_t clip = chunk / CHUNKS_BETWEEN_CLIPS;
                if (chunk % CHUNKS_BETWEEN_CLIPS == 0 && clip < clips.size()) {
                    mixer.input->add(clips[clip], VOLUME);
                }
                mixer.output.render(std::span(out).subspan(chunk * chunk_bytes, chunk_bytes),
                                    encoding);
            }
            if (const char* dump = std::getenv("THWACK_DIGEST_DUMP")) {
                std::ofstream(std::string(dump) + "/" + name, std::ios::binary)
                    .write(reinterpret_cast<const char*>(out.data()),
                           static_cast<std::streamsize>(out.size()));
            }
            Sha256 digest;
            digest.add(out);
            const auto found = stored.find(name);
            EXPECT_EQ(digest.hex(), found == stored.end() ? "(none stored)" : found->second);
        }
    }
}

}  // namespace
