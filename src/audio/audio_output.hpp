// AudioOutput: the open default audio output and its mixer. Opening finds a device (the
// default one, else the first other one that opens), plays clips by handing voices to the
// mixer, and closing stops the output thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_host.hpp"
#include "audio/line_sink.hpp"
#include "base/instant.hpp"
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

class AudioOutput {
  public:
    // Opens the system's default output (or a fall-back device) and starts it playing
    // silence. Writes at most the device-list line to standard error.
    static Result<AudioOutput, AudioOpenError> open_default();
    // The same through a given host, with the output's lines going to `lines`.
    static Result<AudioOutput, AudioOpenError> open_default(AudioHost& host, LineSink lines);

    AudioOutput(AudioOutput&& other) noexcept;
    AudioOutput& operator=(AudioOutput&& other) noexcept;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;
    ~AudioOutput();  // closes, if close() has not run

    // Starts `clip` at `volume` and returns at once, never waiting for the output thread.
    // `key_read_at` is when the key that plays it was read: the clip is heard the stream's
    // constant delay after it, on a stream that can tell when its sound is heard, and as soon
    // as the stream can otherwise. A stream resting after a silent pause is woken, and the
    // clip is heard as soon as it plays again. After a playback fault the voice is dropped at
    // once.
    void play(const SoundClip& clip, float volume, Instant key_read_at);
    // How many clips have started later than the stream's constant delay after their key;
    // still told once the output is closed.
    std::uint64_t late_starts() const;
    // How many fault lines ("audio stream error: ...") the output thread has written, each
    // counted once its write is done; read without waiting. A line written on the terminal
    // the pads are drawn on lands inside their frame.
    std::uint64_t fault_lines() const;
    // Writes the closing notice, stops the output thread and waits for it; every sound
    // still playing stops. Later calls do nothing.
    void close();

  private:
    AudioOutput(std::unique_ptr<OutputStream> stream, std::shared_ptr<MixerInput> input,
                LineSink lines, std::shared_ptr<std::atomic<std::uint64_t>> fault_lines);

    // One stream on `device` in `format`; `buffer_frames` empty for the device's default.
    static Result<AudioOutput, AudioOpenError> open_stream(
        AudioHost& host, const AudioDevice& device, const DeviceFormat& format,
        std::optional<std::uint32_t> buffer_frames, const LineSink& lines);

    std::unique_ptr<OutputStream> stream_;
    std::shared_ptr<MixerInput> input_;
    LineSink lines_;
    std::shared_ptr<std::atomic<std::uint64_t>> fault_lines_;
    std::uint64_t late_starts_when_closed_ = 0;
};

// The closing notice: one line that fits an 80-column terminal, with a hint the person at
// the keyboard can follow to keep it from showing.
inline constexpr std::string_view CLOSING_NOTICE =
    "dropping sound output; sound still playing stops (redirect stderr to hide this)\n";
