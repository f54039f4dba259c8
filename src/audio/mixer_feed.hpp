// The feed AudioOutput gives every stream it builds: the output side of the stream's mixer,
// and the line a playback fault writes.
//
// Most of it forwards to the mixer, and is kept for the seam it makes. The mixer sits below
// the device layer: it knows no stream contract, no DeviceError and no stream's encoding,
// and the hosts know no mixer (their tests feed them probes). This is the one place the two
// meet: it holds the encoding the stream was built for and the line a fault writes, so that
// neither side learns the other's terms. Folded into OutputMixer, the mixer would depend on
// the device layer; folded into a host, every host would carry the mixer.
#pragma once

#include "audio/line_sink.hpp"
#include "audio/stream_feed.hpp"
#include "mixer/mixer.hpp"

class MixerFeed final : public StreamFeed {
  public:
    MixerFeed(OutputMixer mixer, SampleEncoding encoding, LineSink lines);

    // The mixer's render and placement (mixer.hpp): nothing waits, nothing is freed.
    void render(std::span<std::byte> buffer, std::optional<RenderTiming> timing) override;
    bool keep_history(std::size_t frames) override;
    void render_holding(std::span<std::byte> buffer) override;
    bool place(std::span<std::byte> recent, const RenderTiming& timing) override;
    std::uint64_t silent_frames() const override;
    // Writes "audio stream error: " and the fault's sentence as one line.
    void fail(const DeviceError& fault) override;

  private:
    OutputMixer mixer_;
    SampleEncoding encoding_;
    LineSink lines_;
};
