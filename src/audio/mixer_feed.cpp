/*
 * Passes a stream's calls on to the mixer it owns, adding the stored encoding where samples are
 * written or rewritten, and turns a fault into one line for the sink.
 */
#include "audio/mixer_feed.hpp"

#include <string>
#include <utility>

#include "audio/device_error.hpp"

MixerFeed::MixerFeed(OutputMixer mixer, SampleEncoding encoding, LineSink lines)
    : mixer_(std::move(mixer)), encoding_(encoding), lines_(std::move(lines)) {}

void MixerFeed::render(std::span<std::byte> buffer, std::optional<RenderTiming> timing) {
    mixer_.render(buffer, encoding_, timing);
}

bool MixerFeed::keep_history(std::size_t frames) {
    mixer_.keep_history(frames);
    // Zero frames still reach the mixer, but the answer is then false: no history is kept to place
    // sounds in.
    return frames > 0;
}

void MixerFeed::render_holding(std::span<std::byte> buffer) {
    mixer_.render_holding(buffer, encoding_);
}

bool MixerFeed::place(std::span<std::byte> recent, const RenderTiming& timing) {
    return mixer_.place_waiting(recent, encoding_, timing);
}

std::uint64_t MixerFeed::silent_frames() const {
    return mixer_.silent_frames();
}

void MixerFeed::fail(const DeviceError& fault) {
    // An empty std::function would throw when called, so without a sink the fault is dropped.
    if (lines_) {
        lines_("audio stream error: " + fault.sentence() + "\n");
    }
}
