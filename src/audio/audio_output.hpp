// AudioOutput: the open default audio output and its mixer. Opening finds a device (the
// default one, else the first other one that opens), plays clips by handing voices to the
// mixer, and closing stops the output thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_host.hpp"
#include "base/result.hpp"
#include "mixer/mixer.hpp"
#include "sound/sound_clip.hpp"

enum class AudioOpenErrorKind : std::uint8_t {
    PlayError,
    DefaultSinkConfigError,
    BuildError,
    SupportedConfigsError,
    NoDevice,
    UnsupportedSampleFormat,
};

struct AudioOpenError {
    AudioOpenErrorKind kind = AudioOpenErrorKind::NoDevice;
    std::optional<DeviceError> device_error;  // for the four kinds that wrap one

    // "NoDevice", "BuildError(DeviceNotAvailable)", ...
    std::string text() const;

    friend bool operator==(const AudioOpenError&, const AudioOpenError&) = default;
};

// Where the output's lines go, one whole line (with its line break) per call; called from
// the main thread and from the output thread. The program uses standard_error_lines().
using LineSink = std::function<void(std::string_view line)>;
LineSink standard_error_lines();

// The device buffer asked for with a device's own format: the power of two nearest to
// rate / 20 frames (ties to the smaller), 1 frame below 40 Hz.
std::uint32_t fixed_buffer_frames(std::uint32_t sample_rate);
// Orders a device's format ranges most preferred first; equal ranges keep their order.
// The preference order, each rule counting only where the ones before it tie:
//   1. two channels;  2. one channel;  3. more channels before fewer;
//   4. the sample encoding: PREFERRED_ENCODINGS in order, then any other, tied;
//   5. a range that includes 44,100 Hz;  6. the higher top rate.
void sort_by_preference(std::vector<FormatRange>& ranges);
// The rates tried in a range, in order: its highest, 44,100 Hz when strictly inside it,
// its lowest.
std::vector<std::uint32_t> rates_to_try(const FormatRange& range);

// Where a played clip starts: written into the sound already queued, just ahead of what
// the speaker plays, where the device allows it; or after everything queued.
enum class VoiceStart : std::uint8_t { Placed, Appended };

class AudioOutput {
  public:
    // Opens the system's default output (or a fall-back device) and starts it playing
    // silence. Writes at most the device-list line to standard error.
    static Result<AudioOutput, AudioOpenError> open_default();
    // The same through a given host, with the output's lines going to `lines`.
    static Result<AudioOutput, AudioOpenError> open_default(AudioHost& host, LineSink lines,
                                                            VoiceStart start = VoiceStart::Placed);

    AudioOutput(AudioOutput&& other) noexcept;
    AudioOutput& operator=(AudioOutput&& other) noexcept;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;
    ~AudioOutput();  // closes, if close() has not run

    // Starts `clip` at `volume` and returns at once; after a playback fault the voice is
    // dropped at once.
    void play(const SoundClip& clip, float volume);
    // Writes the closing notice, stops the output thread and waits for it; every sound
    // still playing stops. Later calls do nothing.
    void close();

  private:
    AudioOutput(std::unique_ptr<OutputStream> stream, std::shared_ptr<MixerInput> input,
                LineSink lines);

    // One stream on `device` in `format`; `buffer_frames` empty for the device's default.
    static Result<AudioOutput, AudioOpenError> open_stream(
        AudioHost& host, const AudioDevice& device, const DeviceFormat& format,
        std::optional<std::uint32_t> buffer_frames, const LineSink& lines, VoiceStart start);

    std::unique_ptr<OutputStream> stream_;
    std::shared_ptr<MixerInput> input_;
    LineSink lines_;
};

// The closing notice: one line that fits an 80-column terminal, with a hint the person at
// the keyboard can follow to keep it from showing.
inline constexpr std::string_view CLOSING_NOTICE =
    "dropping sound output; sound still playing stops (redirect stderr to hide this)\n";
