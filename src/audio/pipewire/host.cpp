// The device layer on a PipeWire server, spoken to natively. Devices are the graph's sinks,
// named by node.name; the default device is whichever sink the session manager names as the
// default output, and a stream on it follows the user's choice of output.
#include "audio/pipewire/host.hpp"

#include <memory>
#include <string>
#include <vector>

#include "audio/pipewire/connection.hpp"
#include "audio/pipewire/graph.hpp"
#include "audio/pipewire/library.hpp"
#include "audio/pipewire/stream.hpp"

namespace {

// The device that stands for the default output, whatever sink that is at the moment
// (PipeWire's own tools spell it so).
constexpr const char* DEFAULT_SINK = "@DEFAULT_AUDIO_SINK@";

DeviceError server_gone() {
    return DeviceError::backend("the PipeWire server closed the connection");
}

class PipeWireHost final : public AudioHost {
  public:
    // Without the library there is no server to ask: no devices, no streams.
    explicit PipeWireHost(const PipeWireLibrary* library) : library_(library) {}

    ~PipeWireHost() override {
        if (queries_ != nullptr) {
            const PipeWireLock lock(*queries_);
            graph_.reset();
        }
    }

    // Connects once; true when a server answered.
    bool server_present() { return connected(); }

    std::optional<AudioDevice> default_output_device() override {
        if (!connected()) {
            return std::nullopt;
        }
        const PipeWireLock lock(*queries_);
        if (!graph_->refresh()) {
            return std::nullopt;
        }
        const std::optional<std::string> name = graph_->default_sink_name();
        if (!name || graph_->find(*name) == nullptr) {
            return std::nullopt;
        }
        return AudioDevice{DEFAULT_SINK};
    }

    Result<std::vector<AudioDevice>, DeviceError> output_devices() override {
        if (!connected()) {
            return std::vector<AudioDevice>{};  // no server, no devices
        }
        const PipeWireLock lock(*queries_);
        if (!graph_->refresh()) {
            // A listing has no one device that could have gone away: a lost server is
            // told as the server's failure.
            return fail(queries_->lost() ? server_gone() : no_answer_from_server());
        }
        std::vector<AudioDevice> devices;
        for (const PipeWireSink* sink : graph_->sinks()) {
            devices.push_back({sink->name});
        }
        return devices;
    }

    Result<DeviceDescription, DeviceError> describe(const AudioDevice& device) override {
        const PipeWireSink sink = TRY(sink_of(device));
        return DeviceDescription{sink.adapter_name};
    }

    // The graph mixes in 32-bit float whatever the card takes, and converts once, at the
    // card: a float stream at the sink's rate and channels is the sink's own format.
    Result<DeviceFormat, DeviceError> default_format(const AudioDevice& device) override {
        const PipeWireSink sink = TRY(sink_of(device));
        return DeviceFormat{sink.channels, sink.rate, SampleEncoding::F32};
    }

    // The server converts any stream to its sink, so every encoding it knows is offered,
    // at the sink's own rate, in the sink's channel count, stereo and mono.
    Result<std::vector<FormatRange>, DeviceError> supported_formats(
        const AudioDevice& device) override {
        const PipeWireSink sink = TRY(sink_of(device));
        return server_converted_formats(sink.channels, sink.rate);
    }

    Result<std::unique_ptr<OutputStream>, DeviceError> build_stream(
        const AudioDevice& device, const OutputConfig& config,
        std::unique_ptr<StreamFeed> feed) override {
        const PipeWireSink sink = TRY(sink_of(device));
        auto stream = std::make_unique<PipeWireStream>(*library_, std::move(feed));
        // A stream that fails to build is stopped by its destructor.
        TRY(stream->build(sink, device.id == DEFAULT_SINK, config));
        return std::unique_ptr<OutputStream>(std::move(stream));
    }

  private:
    // Connects once: a server that is missing or silent counts as no devices at all, so a
    // frozen server costs one time-out, not one per question.
    bool connected() {
        if (!tried_ && library_ != nullptr) {
            tried_ = true;
            auto connection = std::make_unique<PipeWireConnection>(*library_);
            if (connection->connect("client.conf")) {
                const PipeWireLock lock(*connection);
                graph_ = std::make_unique<PipeWireGraph>(*connection);
                if (graph_->refresh()) {
                    queries_ = std::move(connection);
                } else {
                    graph_.reset();
                }
            }
        }
        return queries_ != nullptr;
    }

    // The sink a device names, as the graph knows it now.
    Result<PipeWireSink, DeviceError> sink_of(const AudioDevice& device) {
        if (!connected()) {
            return fail(DeviceError::not_available());
        }
        const PipeWireLock lock(*queries_);
        if (!graph_->refresh()) {
            return fail(queries_->lost() ? DeviceError::not_available() : no_answer_from_server());
        }
        const std::optional<std::string> name =
            device.id == DEFAULT_SINK ? graph_->default_sink_name() : device.id;
        const PipeWireSink* sink = name ? graph_->find(*name) : nullptr;
        if (sink == nullptr) {
            return fail(DeviceError::not_available());
        }
        if (sink->rate == 0 || sink->channels == 0) {
            return fail(DeviceError{DeviceErrorKind::StreamTypeNotSupported, {}});
        }
        return *sink;
    }

    const PipeWireLibrary* library_;
    bool tried_ = false;
    std::unique_ptr<PipeWireConnection> queries_;
    std::unique_ptr<PipeWireGraph> graph_;  // on queries_
};

}  // namespace

std::unique_ptr<AudioHost> make_pipewire_audio_host(const PipeWireLibrary* library) {
    return std::make_unique<PipeWireHost>(library);
}

std::unique_ptr<AudioHost> find_pipewire_audio_host(const PipeWireLibrary* library) {
    auto host = std::make_unique<PipeWireHost>(library);
    if (!host->server_present()) {
        return nullptr;
    }
    return host;
}
