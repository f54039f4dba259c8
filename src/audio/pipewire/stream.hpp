// An output stream on a PipeWire server: a pw_stream that the graph's real-time thread asks
// for each cycle's buffer, on a connection of its own.
#pragma once

#include <pipewire/pipewire.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_host.hpp"
#include "audio/pipewire/connection.hpp"
#include "audio/pipewire/cycle_watch.hpp"
#include "audio/pipewire/graph.hpp"
#include "audio/pipewire/library.hpp"
#include "audio/stream_feed.hpp"
#include "audio/stream_rest.hpp"
#include "mixer/render_timing.hpp"

// The quantum the stream asks the graph for, in frames at 48 kHz (at another rate the power of
// two nearest the same time: the graph runs power-of-two quanta and rounds a request down to
// one, so 118 frames at 44.1 kHz ran at 64, half the time asked for), when its data thread
// runs real-time. PIPEWIRE_LATENCY takes its place, as in every
// PipeWire client.
inline constexpr std::uint32_t STREAM_QUANTUM_AT_48K = 128;
// What it asks for when the thread is time-shared (no real-time grant): with every core busy,
// such a thread woke too late for 128 frames often, and now and then for 256; at 512 every
// hit stayed whole. On PipeWire 1.4 an async node (node.async, 1.2 on), which the graph feeds
// a cycle later and does not wait for, still lost part of a hit now and then at 256 frames
// and often at 128: 512, synchronous, there too.
inline constexpr std::uint32_t TIME_SHARED_STREAM_QUANTUM_AT_48K = 512;

// The client configuration the stream's connection loads, for the library of `version`
// (pw_get_library_version): before 1.4 only client-rt.conf loads the module that makes a
// client's data thread real-time; 1.4 put that in the default, client.conf, and warns that
// asking for the other is deprecated.
const char* stream_config_name(const char* version);

// The node.latency the stream asks for at `sample_rate`, its data thread real-time or not:
// the quantum's time, as "<frames>/<rate>".
std::string stream_node_latency(std::uint32_t sample_rate, bool real_time);

// Where a cycle's buffer of `frames` frames at the stream's `sample_rate` stands in time,
// from `time` as pw_stream_get_time_n gives it in that cycle (now: the cycle's start on
// CLOCK_MONOTONIC, the steady clock's own; delay: in the graph's rate, from now to when the
// buffer's first frame is heard). The constant delay a key can be held to is the buffer, that
// delay and a margin for reading the key's time. Empty while the graph's clock has not run.
std::optional<RenderTiming> cycle_timing(const pw_time& time, std::uint64_t frames,
                                         std::uint32_t sample_rate);

// The SPA channel positions of a stream of `channels` on a sink laid out as `sink_positions`:
// the sink's own when the counts match, so the first two channels land on its first two
// speakers whatever its layout; otherwise mono, or front-left and front-right first (ALSA's
// order), which the server maps onto the sink by position.
std::vector<std::uint32_t> stream_positions(std::uint16_t channels,
                                            const std::vector<std::uint32_t>& sink_positions);

// Threads: the main thread builds, starts and stops; the connection's data thread (real-time
// where PipeWire's module-rt grants it) runs the process callback, the feed's output thread,
// which renders; the loop thread hears of faults, ends the rendering between two cycles,
// then tells the feed and destroys it. The loop thread also rests the stream (sets it
// inactive, so that its node leaves the graph's schedule) once the feed has been silent for
// the pause, on a timer of its own, and wakes it on the event voice_waiting() signals.
class PipeWireStream final : public OutputStream {
  public:
    PipeWireStream(const PipeWireLibrary& pipewire, std::unique_ptr<StreamFeed> feed);
    ~PipeWireStream() override { stop(); }

    // Connects a stopped stream to `sink`; `follows_default` lets the session manager move it
    // wherever the default output goes, otherwise it stays on `sink` alone.
    Result<void, DeviceError> build(const PipeWireSink& sink, bool follows_default,
                                    const OutputConfig& config);
    Result<void, DeviceError> start() override;
    void stop() override;
    // Signals the loop thread, which wakes a resting stream; never waits.
    void voice_waiting() override;

  private:
    static void on_process(void* data);
    static void on_state_changed(void* data, pw_stream_state old, pw_stream_state state,
                                 const char* error);
    static int on_rendering_ended(spa_loop* loop, bool async, std::uint32_t seq, const void* data,
                                  std::size_t size, void* user_data);
    static void on_rest_timer(void* data, std::uint64_t expirations);
    static void on_voice_waiting(void* data, std::uint64_t count);
    void watch_sinks(const PipeWireSink& sink, bool follows_default);
    void report_fault(const DeviceError& fault);
    pw_loop* rendering_loop() const;
    void time_the_rest();
    bool set_active(bool active);

    const PipeWireLibrary& pipewire_;
    PipeWireConnection connection_;
    std::unique_ptr<PipeWireGraph> graph_;
    pw_stream* stream_ = nullptr;
    spa_hook stream_listener_{};
    pw_stream_events stream_events_{};
    std::size_t frame_bytes_ = 1;
    std::uint32_t sample_rate_ = 1;
    std::unique_ptr<StreamFeed> feed_;
    pw_loop* loop_ = nullptr;  // the connection's loop, where the rest is timed
    spa_source* rest_timer_ = nullptr;
    spa_source* voice_event_ = nullptr;
    // The loop thread's, under its lock.
    std::optional<StreamRest> rest_;
    pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
    bool live_ = false;     // built: failures from now on are playback faults
    bool faulted_ = false;  // a fault was reported
                            // The data thread's: nothing renders any more.
    bool ended_ = false;
    CycleWatch cycles_;  // the data thread's, read once it has ended
};
