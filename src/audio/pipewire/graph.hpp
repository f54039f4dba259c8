// What the program knows of a PipeWire server's graph, through one connection: its sinks
// (the nodes of class Audio/Sink) with their formats and names, and the default sink the
// session manager keeps in the "default" metadata. Kept up to date by the server's own
// announcements on the connection's loop thread.
#pragma once

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/pipewire/connection.hpp"

// One sink, as far as its node has told so far.
struct PipeWireSink {
    std::uint32_t id = 0;
    std::string name;                         // node.name: how a stream names its target
    std::optional<std::string> adapter_name;  // the card's name, else the sink's description
    std::uint32_t rate = 0;                   // 0 until the node has told its format
    std::uint16_t channels = 0;
    std::vector<std::uint32_t> positions;  // SPA channel positions, one per channel; empty if
                                           // the sink has none
};

// Every member, the constructor and the destructor included, is used with the connection's
// lock held; the hooks run on its loop thread.
class PipeWireGraph {
  public:
    explicit PipeWireGraph(PipeWireConnection& connection);
    PipeWireGraph(const PipeWireGraph&) = delete;
    PipeWireGraph& operator=(const PipeWireGraph&) = delete;
    ~PipeWireGraph();

    // Brings the picture up to date: every object the server has announced so far and what
    // was asked of each has arrived. False when the server has gone or fell silent.
    bool refresh();

    // The sinks in the order the server announced them.
    std::vector<const PipeWireSink*> sinks() const;
    const PipeWireSink* find(std::string_view name) const;
    // The sink the session manager names as the default output, when it names one.
    std::optional<std::string> default_sink_name() const { return default_sink_; }

    // Called when a sink leaves the graph, before it is forgotten.
    void on_sink_removed(std::function<void(const PipeWireSink&)> hook) {
        sink_removed_ = std::move(hook);
    }

  private:
    struct Node;

    static void on_global(void* data, std::uint32_t id, std::uint32_t permissions, const char* type,
                          std::uint32_t version, const spa_dict* props);
    static void on_global_remove(void* data, std::uint32_t id);
    static int on_metadata_property(void* data, std::uint32_t subject, const char* key,
                                    const char* type, const char* value);
    void watch_node(std::uint32_t id);
    void watch_default_metadata(std::uint32_t id);
    void forget_metadata();

    PipeWireConnection& connection_;
    pw_registry* registry_ = nullptr;
    spa_hook registry_listener_{};
    pw_registry_events registry_events_{};
    std::vector<std::unique_ptr<Node>> nodes_;  // in the order announced
    pw_proxy* metadata_ = nullptr;
    std::uint32_t metadata_id_ = 0;
    spa_hook metadata_listener_{};
    pw_metadata_events metadata_events_{};
    std::optional<std::string> default_sink_;
    std::function<void(const PipeWireSink&)> sink_removed_;
};

// The sink's name in the value of a default.audio.sink entry: {"name":"<node.name>"}.
std::optional<std::string> sink_name_in(std::string_view metadata_value);
