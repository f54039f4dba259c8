// Plays clicks on ALSA's default device at instants it works out from the device's status, as
// a program that times its sound by the device's clock does, and writes each instant: the
// test compares them with when the fake card says it played each click.
//
//   fake_card_probe FORMAT RATE CHANNELS CLICKS [rewind]
//
// The stream starts with its buffer full of silence, and a few rounds go by without a click.
// Each click is one frame at full scale in the first channel, in silence. Without "rewind"
// each is written in the next period, after the status tells where the device is; with it,
// each goes into the queue already written: rewound to a safeguard past the device's pointer
// (snd_pcm_rewindable) and written again from there. Standard output, one a line:
//   opened BUFFER PERIOD
//   rewindable FRAMES        what the device said it could rewind before each click
//   click NS                 the instant each click is due at the speaker (CLOCK_MONOTONIC)
#include <alsa/asoundlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr long long NS_PER_S = 1'000'000'000;
constexpr snd_pcm_uframes_t BUFFER_FRAMES = 2048;
constexpr snd_pcm_uframes_t PERIOD_FRAMES = 512;
// 5 ms at 48 kHz: room for a probe slowed by a sanitizer on a busy machine.
constexpr snd_pcm_uframes_t SAFEGUARD_FRAMES = 240;

int fail(const char* what, int code) {
    std::fprintf(stderr, "%s: %s\n", what, snd_strerror(code));
    return 1;
}

// One frame of each encoding: full scale in the first channel, or silence.
void put_frame(std::vector<unsigned char>& out, snd_pcm_format_t format, unsigned channels,
               bool click) {
    const int width = snd_pcm_format_physical_width(format) / 8;
    for (unsigned channel = 0; channel < channels; ++channel) {
        std::vector<unsigned char> sample(static_cast<std::size_t>(width));
        snd_pcm_format_set_silence(format, sample.data(), 1);
        if (click && channel == 0) {
            if (format == SND_PCM_FORMAT_FLOAT_LE) {
                const float one = 1.0F;
                std::memcpy(sample.data(), &one, sizeof one);
            } else if (format == SND_PCM_FORMAT_FLOAT64_LE) {
                const double one = 1.0;
                std::memcpy(sample.data(), &one, sizeof one);
            } else {
                // The top byte of the sample (little-endian), far from silence in every
                // integer encoding.
                sample.at(static_cast<std::size_t>(snd_pcm_format_width(format) / 8 - 1)) ^= 0x40;
            }
        }
        out.insert(out.end(), sample.begin(), sample.end());
    }
}

long long instant_ns(const snd_htimestamp_t& stamp) {
    return static_cast<long long>(stamp.tv_sec) * NS_PER_S + stamp.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: fake_card_probe FORMAT RATE CHANNELS CLICKS [rewind]\n", stderr);
        return 2;
    }
    const snd_pcm_format_t format = snd_pcm_format_value(argv[1]);
    const auto rate = static_cast<unsigned>(std::atoi(argv[2]));
    const auto channels = static_cast<unsigned>(std::atoi(argv[3]));
    const int clicks = std::atoi(argv[4]);
    const bool rewind = argc > 5 && std::string(argv[5]) == "rewind";

    snd_pcm_t* pcm = nullptr;
    if (const int code = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0); code < 0) {
        return fail("open", code);
    }
    // Closed on every way out, so that the card writes its recording.
    const std::unique_ptr<snd_pcm_t, int (*)(snd_pcm_t*)> closing(pcm, snd_pcm_close);
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(pcm, hw);
    snd_pcm_uframes_t buffer = BUFFER_FRAMES;
    snd_pcm_uframes_t period = PERIOD_FRAMES;
    if (const int code =
            snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
                    snd_pcm_hw_params_set_format(pcm, hw, format) < 0 ||
                    snd_pcm_hw_params_set_channels(pcm, hw, channels) < 0 ||
                    snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) < 0 ||
                    snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) < 0 ||
                    snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr) < 0
                ? -EINVAL
                : snd_pcm_hw_params(pcm, hw);
        code < 0) {
        return fail("hw params", code);
    }
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm, sw);
    snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer);  // started full
    snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    snd_pcm_sw_params_set_tstamp_mode(pcm, sw, SND_PCM_TSTAMP_ENABLE);
    snd_pcm_sw_params_set_tstamp_type(pcm, sw, SND_PCM_TSTAMP_TYPE_MONOTONIC);
    if (const int code = snd_pcm_sw_params(pcm, sw); code < 0) {
        return fail("sw params", code);
    }
    std::printf("opened %lu %lu\n", buffer, period);

    std::vector<unsigned char> silence;
    for (snd_pcm_uframes_t i = 0; i < period; ++i) {
        put_frame(silence, format, channels, false);
    }
    // A whole buffer of silence first, so the clicks go into a running stream.
    for (snd_pcm_uframes_t i = 0; i < buffer / period; ++i) {
        snd_pcm_writei(pcm, silence.data(), period);
    }
    snd_pcm_status_t* status = nullptr;
    snd_pcm_status_alloca(&status);
    // Rounds without a click first: under emulation the first round of each call is slow
    // while its code is translated.
    constexpr int WARM_UP_ROUNDS = 8;
    for (int click = -WARM_UP_ROUNDS; click < clicks; ++click) {
        // Every click's period lands at a different phase of the device's pointer.
        const snd_pcm_uframes_t at =
            (period / 3 + static_cast<snd_pcm_uframes_t>(click + WARM_UP_ROUNDS) * 37) % period;
        for (int filler = 0; filler < 1 + (click + WARM_UP_ROUNDS) % 3; ++filler) {
            if (const int code = snd_pcm_wait(pcm, 1000); code < 0) {
                return fail("wait", code);
            }
            snd_pcm_writei(pcm, silence.data(), period);
        }
        if (const int code = snd_pcm_wait(pcm, 1000); code < 0) {
            return fail("wait", code);
        }
        snd_pcm_sframes_t back = 0;
        if (rewind) {
            snd_pcm_avail(pcm);  // alsa-lib's pointer, brought up to the device's first
            const snd_pcm_sframes_t rewindable = snd_pcm_rewindable(pcm);
            if (click >= 0) {
                std::printf("rewindable %ld\n", rewindable);
            }
            if (rewindable > static_cast<snd_pcm_sframes_t>(SAFEGUARD_FRAMES)) {
                back = snd_pcm_rewind(pcm, rewindable - SAFEGUARD_FRAMES);
                back = back < 0 ? 0 : back;
            }
        }
        if (const int code = snd_pcm_status(pcm, status); code < 0) {
            return fail("status", code);
        }
        snd_htimestamp_t stamp{};
        snd_pcm_status_get_htstamp(status, &stamp);
        // The next frame written plays `delay` frames after the status' instant.
        const long long due =
            instant_ns(stamp) +
            (snd_pcm_status_get_delay(status) + static_cast<long long>(at)) * NS_PER_S / rate;
        std::vector<unsigned char> chunk;
        const snd_pcm_uframes_t frames = static_cast<snd_pcm_uframes_t>(back) + period;
        for (snd_pcm_uframes_t i = 0; i < frames; ++i) {
            put_frame(chunk, format, channels, click >= 0 && i == at);
        }
        const snd_pcm_sframes_t written = snd_pcm_writei(pcm, chunk.data(), frames);
        if (written != static_cast<snd_pcm_sframes_t>(frames)) {
            return fail("write", written < 0 ? static_cast<int>(written) : -EIO);
        }
        if (click >= 0) {
            std::printf("click %lld\n", due);
        }
    }
    snd_pcm_drain(pcm);
    return 0;
}
