/*
 * Opens a sound output and keeps its two halves, the device stream and the mixer's input side,
 * together until it is closed. Opening starts with the default device at its own format; if that
 * fails, the listed devices are tried one by one, first at their own format and then at their
 * supported ones in order of preference. Each attempt goes through open_stream, which builds a new
 * mixer, gives its output side to the stream and starts it. Afterwards play adds clips to the
 * input side, and close stops the stream before it lets go of that side.
 */
#include "audio/audio_output.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "audio/mixer_feed.hpp"

namespace {

constexpr std::uint32_t CD_RATE = 44'100;

AudioOpenError open_error(AudioOpenErrorKind kind, DeviceError device_error) {
    return {kind, std::move(device_error)};
}

std::string_view kind_name(AudioOpenErrorKind kind) {
    switch (kind) {
        case AudioOpenErrorKind::PlayError:
            return "PlayError";
        case AudioOpenErrorKind::DefaultSinkConfigError:
            return "DefaultSinkConfigError";
        case AudioOpenErrorKind::BuildError:
            return "BuildError";
        case AudioOpenErrorKind::SupportedConfigsError:
            return "SupportedConfigsError";
        case AudioOpenErrorKind::NoDevice:
            return "NoDevice";
        case AudioOpenErrorKind::UnsupportedSampleFormat:
            return "UnsupportedSampleFormat";
    }
    return "NoDevice";
}

// An encoding's place in rule 4 of sort_by_preference's order (audio_output.hpp).
std::size_t encoding_rank(std::optional<SampleEncoding> encoding) {
    // An encoding that is not in the list gets the list's size as its rank and so sorts behind all
    // that are.
    const auto found = std::find(PREFERRED_ENCODINGS.begin(), PREFERRED_ENCODINGS.end(), encoding);
    return static_cast<std::size_t>(found - PREFERRED_ENCODINGS.begin());
}

bool includes_cd_rate(const FormatRange& range) {
    return range.min_rate <= CD_RATE && range.max_rate >= CD_RATE;
}

// True when `a` goes before `b` in sort_by_preference's order (audio_output.hpp).
bool preferred(const FormatRange& a, const FormatRange& b) {
    // Each test decides only when the two sides differ, and equal ranges end in false, as a sort's
    // comparison must. Channel counts 1, 2, 6 and 8 come out as 2, 1, 8, 6.
    if ((a.channels == 2) != (b.channels == 2)) {
        return a.channels == 2;
    }
    if ((a.channels == 1) != (b.channels == 1)) {
        return a.channels == 1;
    }
    if (a.channels != b.channels) {
        return a.channels > b.channels;
    }
    if (encoding_rank(a.encoding) != encoding_rank(b.encoding)) {
        return encoding_rank(a.encoding) < encoding_rank(b.encoding);
    }
    // This goes before the rate comparison, so 44100 to 44100 beats 192000 to 192000 when channels
    // and encoding are equal.
    if (includes_cd_rate(a) != includes_cd_rate(b)) {
        return includes_cd_rate(a);
    }
    return a.max_rate > b.max_rate;
}

}  // namespace

// Gives the kind alone, as in NoDevice, or the kind with the device's text in brackets after it.
std::string AudioOpenError::text() const {
    std::string out(kind_name(kind));
    if (device_error) {
        out += '(';
        out += device_error->text();
        out += ')';
    }
    return out;
}

LineSink standard_error_lines() {
    return [](std::string_view line) {
        // Written by length, since a string_view need not end in a zero byte. The line must bring
        // its own newline.
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    };
}

// The power of two nearest to a twentieth of a second. 44100 / 20 = 2205 lies between 2048 and
// 4096 and gives 2048; 64000 / 20 = 3200 is nearer to 4096. A tie goes to the lower one, and rates
// below 40 give 1, so the result is never zero.
std::uint32_t fixed_buffer_frames(std::uint32_t sample_rate) {
    const std::uint64_t quotient = sample_rate / 20;
    if (quotient <= 1) {
        return 1;
    }
    std::uint64_t lower = 1;
    while (lower * 2 <= quotient) {
        lower *= 2;
    }
    const std::uint64_t upper = lower * 2;
    return static_cast<std::uint32_t>(quotient - lower <= upper - quotient ? lower : upper);
}

void sort_by_preference(std::vector<FormatRange>& ranges) {
    // Stable, so ranges that rank the same keep the order in which the host listed them.
    std::stable_sort(ranges.begin(), ranges.end(), preferred);
}

std::vector<std::uint32_t> rates_to_try(const FormatRange& range) {
    std::vector<std::uint32_t> rates{range.max_rate};
    // Both comparisons are strict because the ends are in the list anyway. 8000 to 96000 gives
    // 96000, 44100, 8000, while 8000 to 44100 gives just its two ends.
    if (range.min_rate < CD_RATE && range.max_rate > CD_RATE) {
        rates.push_back(CD_RATE);
    }
    rates.push_back(range.min_rate);
    return rates;
}

AudioOutput::AudioOutput(std::unique_ptr<OutputStream> stream, std::shared_ptr<MixerInput> input,
                         LineSink lines, std::shared_ptr<std::atomic<std::uint64_t>> fault_lines)
    : stream_(std::move(stream)),
      input_(std::move(input)),
      lines_(std::move(lines)),
      fault_lines_(std::move(fault_lines)) {}

// The source is left without stream and input, so its close returns at once and its play does
// nothing.
AudioOutput::AudioOutput(AudioOutput&& other) noexcept
    : stream_(std::move(other.stream_)),
      input_(std::move(other.input_)),
      lines_(std::move(other.lines_)),
      fault_lines_(std::move(other.fault_lines_)),
      late_starts_when_closed_(other.late_starts_when_closed_) {}

AudioOutput& AudioOutput::operator=(AudioOutput&& other) noexcept {
    if (this != &other) {
        // The stream held so far has to be shut down in close's order before its members are
        // overwritten.
        close();
        stream_ = std::move(other.stream_);
        input_ = std::move(other.input_);
        lines_ = std::move(other.lines_);
        fault_lines_ = std::move(other.fault_lines_);
        late_starts_when_closed_ = other.late_starts_when_closed_;
    }
    return *this;
}

AudioOutput::~AudioOutput() {
    close();
}

Result<AudioOutput, AudioOpenError> AudioOutput::open_default() {
    const std::unique_ptr<AudioHost> host = make_platform_audio_host();
    return open_default(*host, standard_error_lines());
}

Result<AudioOutput, AudioOpenError> AudioOutput::open_default(AudioHost& host, LineSink lines) {
    // Kept whole, because its error is the one the caller gets when all the fallbacks fail as
    // well.
    auto first = [&]() -> Result<AudioOutput, AudioOpenError> {
        const std::optional<AudioDevice> device = host.default_output_device();
        if (!device) {
            return fail(AudioOpenError{AudioOpenErrorKind::NoDevice, {}});
        }
        auto format = host.default_format(*device);
        if (!format) {
            return fail(open_error(AudioOpenErrorKind::DefaultSinkConfigError, format.error()));
        }
        return open_stream(host, *device, *format, fixed_buffer_frames(format->sample_rate), lines);
    }();
    if (first) {
        return first;
    }

    auto devices = host.output_devices();
    if (!devices) {
        lines("error getting list of output devices: " + devices.error().sentence() + "\n");
        return first;
    }
    for (const AudioDevice& device : *devices) {
        auto description = host.describe(device);
        // Passes over devices that cannot be described, have no adapter name or are named "null".
        if (!description || !description->adapter_name || *description->adapter_name == "null") {
            continue;
        }
        auto format = host.default_format(device);
        if (!format) {
            continue;
        }
        auto opened =
            open_stream(host, device, *format, fixed_buffer_frames(format->sample_rate), lines);
        if (opened) {
            return opened;
        }
        auto ranges = host.supported_formats(device);
        if (!ranges) {
            continue;
        }
        sort_by_preference(*ranges);
        for (const FormatRange& range : *ranges) {
            for (const std::uint32_t rate : rates_to_try(range)) {
                const DeviceFormat candidate{range.channels, rate, range.encoding};
                // Without a buffer size the choice is left to the host, unlike in the attempts
                // above, which ask for a fixed one.
                auto fallback = open_stream(host, device, candidate, std::nullopt, lines);
                if (fallback) {
                    return fallback;
                }
            }
        }
    }
    return first;
}

Result<AudioOutput, AudioOpenError> AudioOutput::open_stream(
    AudioHost& host, const AudioDevice& device, const DeviceFormat& format,
    std::optional<std::uint32_t> buffer_frames, const LineSink& lines) {
    // A format without channels or without a rate cannot carry sound; no device is asked.
    if (format.channels == 0 || format.sample_rate == 0) {
        return fail(AudioOpenError{AudioOpenErrorKind::BuildError,
                                   DeviceError{DeviceErrorKind::StreamConfigNotSupported, {}}});
    }
    if (!format.encoding) {
        return fail(AudioOpenError{AudioOpenErrorKind::UnsupportedSampleFormat, {}});
    }
    const OutputConfig config{format.channels, format.sample_rate, buffer_frames, *format.encoding};
    Mixer mixer = make_mixer(format.channels, format.sample_rate);
    // Shared by the feed and the AudioOutput, so the count can still be read once close has
    // dropped the stream.
    auto fault_lines = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The stream owns the output side of the mixer, and drops it (and every voice with it)
    // when its output thread ends.
    auto stream = host.build_stream(
        device, config,
        std::make_unique<MixerFeed>(std::move(mixer.output), config.encoding, lines, fault_lines));
    if (!stream) {
        return fail(open_error(AudioOpenErrorKind::BuildError, stream.error()));
    }
    // Building and starting fail with different kinds, BuildError and PlayError. A stream that
    // will not start is stopped here before it is dropped.
    if (auto started = (*stream)->start(); !started) {
        (*stream)->stop();
        return fail(open_error(AudioOpenErrorKind::PlayError, started.error()));
    }
    return AudioOutput(std::move(*stream), std::move(mixer.input), lines, std::move(fault_lines));
}

// Does nothing once closed. The clip is added before the stream is told, so that it is already
// there when the stream looks. stream_ needs no check of its own: it and input_ are set, moved and
// cleared together.
void AudioOutput::play(const SoundClip& clip, float volume, Instant key_read_at) {
    if (input_) {
        input_->add(clip, volume, key_read_at);
        stream_->voice_waiting();
    }
}

std::uint64_t AudioOutput::late_starts() const {
    return input_ ? input_->late_starts() : late_starts_when_closed_;
}

std::uint64_t AudioOutput::fault_lines() const {
    return fault_lines_ ? fault_lines_->load(std::memory_order_acquire) : 0;
}

// Safe to repeat: stream_ is empty after the first call, so the notice is written once for each
// opened output.
void AudioOutput::close() {
    if (!stream_) {
        return;
    }
    // Every output that opened writes it: nothing in the program turns it off.
    if (lines_) {
        lines_(CLOSING_NOTICE);
    }
    // The stream drops the mixer's output side, which hands its voices back; the last
    // reference to the shared side frees them here, on the main thread.
    stream_->stop();
    stream_.reset();
    // Read after the stream has stopped, so that the last starts are counted, and before input_
    // goes, since late_starts answers from this copy from then on.
    late_starts_when_closed_ = input_->late_starts();
    input_.reset();
}
