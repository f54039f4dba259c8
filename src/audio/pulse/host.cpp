// The device layer on a PulseAudio server (PipeWire serves the same protocol): the host's
// questions about the server's sinks, on a connection of its own. Devices are the sinks;
// their streams are in stream.cpp.
#include <pulse/pulseaudio.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_host.hpp"
#include "audio/pulse/connection.hpp"
#include "audio/pulse/host.hpp"
#include "audio/pulse/library.hpp"
#include "audio/pulse/stream.hpp"
#include "audio/pulse/translation.hpp"

namespace {

// What the host needs of a sink, from one question.
struct SinkFacts {
    pa_sample_spec spec{};
    pa_channel_map map{};
    std::optional<std::string> adapter_name;
};

class PulseAudioHost final : public AudioHost {
  public:
    // Without the library there is no server to ask: no devices, no streams.
    explicit PulseAudioHost(const PulseLibrary* library) : library_(library) {}

    // Connects once; true when a server answered, or accepted the connection and then fell
    // silent (it is still the system's sound server).
    bool server_present() { return connected() || server_silent_; }

    std::optional<AudioDevice> default_output_device() override {
        if (!connected()) {
            return std::nullopt;
        }
        const LoopLock lock(*queries_);
        bool has_default = false;
        pa_operation* operation = library_->pa_context_get_server_info(
            queries_->context(),
            [](pa_context* /*context*/, const pa_server_info* info, void* userdata) {
                *static_cast<bool*>(userdata) = info != nullptr &&
                                                info->default_sink_name != nullptr &&
                                                *info->default_sink_name != '\0';
            },
            &has_default);
        if (!queries_->finish(operation) || !has_default) {
            return std::nullopt;
        }
        return AudioDevice{DEFAULT_SINK};
    }

    Result<std::vector<AudioDevice>, DeviceError> output_devices() override {
        if (!connected()) {
            return std::vector<AudioDevice>{};  // no server, no devices
        }
        const LoopLock lock(*queries_);
        std::vector<AudioDevice> devices;
        pa_operation* operation = library_->pa_context_get_sink_info_list(
            queries_->context(),
            [](pa_context* /*context*/, const pa_sink_info* info, int end, void* userdata) {
                if (end == 0 && info != nullptr) {
                    static_cast<std::vector<AudioDevice>*>(userdata)->push_back({info->name});
                }
            },
            &devices);
        if (!queries_->finish(operation)) {
            // A listing has no one device that could have gone away: a lost server is
            // told as the server's failure.
            return fail(queries_->ready() ? query_failure()
                                          : DeviceError::backend(library_->pa_strerror(
                                                PA_ERR_CONNECTIONTERMINATED)));
        }
        return devices;
    }

    Result<DeviceDescription, DeviceError> describe(const AudioDevice& device) override {
        const SinkFacts facts = TRY(sink_facts(device));
        return DeviceDescription{facts.adapter_name};
    }

    Result<DeviceFormat, DeviceError> default_format(const AudioDevice& device) override {
        const SinkFacts facts = TRY(sink_facts(device));
        return DeviceFormat{facts.spec.channels, facts.spec.rate, encoding_of(facts.spec.format)};
    }

    // The server converts any stream to its sink, so every encoding it knows is offered,
    // at the sink's own rate, in the sink's channel count, stereo and mono.
    Result<std::vector<FormatRange>, DeviceError> supported_formats(
        const AudioDevice& device) override {
        const SinkFacts facts = TRY(sink_facts(device));
        return server_converted_formats(facts.spec.channels, facts.spec.rate);
    }

    Result<std::unique_ptr<OutputStream>, DeviceError> build_stream(
        const AudioDevice& device, const OutputConfig& config,
        std::unique_ptr<StreamFeed> feed) override {
        const SinkFacts facts = TRY(sink_facts(device));
        return build_pulse_stream(*library_, device, config, facts.map, std::move(feed));
    }

  private:
    // Connects once; a server that is missing or silent counts as no devices at all, so
    // a frozen server costs one time-out, not one per question.
    bool connected() {
        if (queries_ != nullptr && queries_->went_silent()) {
            queries_.reset();
        }
        if (!tried_ && library_ != nullptr) {
            tried_ = true;
            auto connection = std::make_unique<PulseConnection>(*library_);
            if (connection->connect()) {
                queries_ = std::move(connection);
            } else {
                server_silent_ = connection->went_silent();
            }
        }
        return queries_ != nullptr;
    }

    DeviceError query_failure() const {
        if (!queries_->ready()) {
            return DeviceError::not_available();
        }
        const int code = queries_->last_error();
        return code == PA_OK ? no_answer_from_server()
                             : DeviceError::backend(library_->pa_strerror(code));
    }

    Result<SinkFacts, DeviceError> sink_facts(const AudioDevice& device) {
        if (!connected()) {
            return fail(DeviceError::not_available());
        }
        const LoopLock lock(*queries_);
        struct SinkQuery {
            const PulseLibrary* pulse;
            std::optional<SinkFacts> facts;
        } query{library_, std::nullopt};
        pa_operation* operation = library_->pa_context_get_sink_info_by_name(
            queries_->context(), device.id.c_str(),
            [](pa_context* /*context*/, const pa_sink_info* info, int end, void* userdata) {
                auto* query = static_cast<SinkQuery*>(userdata);
                if (end == 0 && info != nullptr) {
                    query->facts = SinkFacts{info->sample_spec, info->channel_map,
                                             adapter_name_of(*query->pulse, *info)};
                }
            },
            &query);
        const bool finished = queries_->finish(operation);
        if (query.facts) {
            return *query.facts;
        }
        if (finished || queries_->last_error() == PA_ERR_NOENTITY) {
            return fail(DeviceError::not_available());
        }
        return fail(query_failure());
    }

    const PulseLibrary* library_;
    bool tried_ = false;
    bool server_silent_ = false;  // the first connection timed out
    std::unique_ptr<PulseConnection> queries_;
};

}  // namespace

std::unique_ptr<AudioHost> make_pulse_audio_host(const PulseLibrary* library) {
    return std::make_unique<PulseAudioHost>(library);
}

std::unique_ptr<AudioHost> find_pulse_audio_host(const PulseLibrary* library) {
    auto host = std::make_unique<PulseAudioHost>(library);
    if (!host->server_present()) {
        return nullptr;
    }
    return host;
}
