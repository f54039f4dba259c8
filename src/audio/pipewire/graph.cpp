/*
 * Keeps a live picture of the server's sinks and its default output, built from registry events.
 * The registry announces an object, on_global binds the ones of interest, and the answers from
 * each bound object fill in its PipeWireSink or the default sink's name. refresh() makes the round
 * trips that let those answers arrive, so it comes before sinks(), find() or default_sink_name()
 * when a current picture is needed. The pointers that sinks() and find() return lead into nodes_
 * and end when the server removes that sink or the graph is destroyed.
 */
#include "audio/pipewire/graph.hpp"

#include <spa/param/audio/format-utils.h>
#include <spa/pod/iter.h>
#include <spa/utils/json.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::string_view SINK_CLASS = "Audio/Sink";
constexpr std::string_view DEFAULT_METADATA = "default";
constexpr std::string_view DEFAULT_SINK_KEY = "default.audio.sink";

// An absent dictionary, a missing key and an empty value all give nullopt, so callers have one
// case to handle.
std::optional<std::string> text_of(const spa_dict* props, const char* key) {
    const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

// The card's own name where the sink sits on a card, as PulseAudio's layer names it;
// otherwise the node's description, which every sink has.
std::optional<std::string> adapter_name_of(const spa_dict* props) {
    for (const char* key :
         {"alsa.card_name", PW_KEY_DEVICE_PRODUCT_NAME, PW_KEY_NODE_DESCRIPTION}) {
        if (auto value = text_of(props, key)) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

// The listener is linked into the proxy and, like the proxy, keeps pointers to this object and its
// events table. A Node must therefore stay at one address while it listens, which is why nodes_
// holds unique_ptrs: the vector may grow without moving them.
struct PipeWireGraph::Node {
    PipeWireGraph* graph = nullptr;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    pw_node_events events{};
    PipeWireSink sink;
    // A node tells the formats it could take (EnumFormat) and, once configured, the one it
    // has (Format), which wins.
    bool has_format = false;

    static void on_info(void* data, const pw_node_info* info) {
        auto* node = static_cast<Node*>(data);
        if (info->props != nullptr) {
            node->sink.adapter_name = adapter_name_of(info->props);
        }
    }

    // Called once per format the node reports. Each accepted EnumFormat overwrites the one before
    // until a Format has been accepted; from then on EnumFormat is ignored, whichever order the
    // answers come in, while a later Format still replaces an earlier one.
    static void on_param(void* data, int /*seq*/, std::uint32_t id, std::uint32_t /*index*/,
                         std::uint32_t /*next*/, const spa_pod* param) {
        auto* node = static_cast<Node*>(data);
        if (param == nullptr || (id != SPA_PARAM_EnumFormat && id != SPA_PARAM_Format) ||
            (id == SPA_PARAM_EnumFormat && node->has_format)) {
            return;
        }
        // A list of choices is read at each one's default, as the server's PulseAudio layer
        // does: a copy fixed at its defaults parses as one format.
        std::vector<std::byte> copy(SPA_POD_SIZE(param));
        std::memcpy(copy.data(), param, copy.size());
        auto* fixed = reinterpret_cast<spa_pod*>(copy.data());
        spa_pod_fixate(fixed);
        std::uint32_t media_type = 0;
        std::uint32_t media_subtype = 0;
        spa_audio_info_raw raw{};
        // A format that is not raw audio, or lacks a rate or channels, leaves the sink's earlier
        // values as they were. The channel limit also bounds the read of raw.position further
        // down, an array of SPA_AUDIO_MAX_CHANNELS entries.
        if (spa_format_parse(fixed, &media_type, &media_subtype) < 0 ||
            media_type != SPA_MEDIA_TYPE_audio || media_subtype != SPA_MEDIA_SUBTYPE_raw ||
            spa_format_audio_raw_parse(fixed, &raw) < 0 || raw.rate == 0 || raw.channels == 0 ||
            raw.channels > SPA_AUDIO_MAX_CHANNELS) {
            return;
        }
        // Set only once the parse has succeeded, so that an unreadable Format does not shut out a
        // usable EnumFormat.
        node->has_format = node->has_format || id == SPA_PARAM_Format;
        node->sink.rate = raw.rate;
        node->sink.channels = static_cast<std::uint16_t>(raw.channels);
        node->sink.positions.clear();
        if ((raw.flags & SPA_AUDIO_FLAG_UNPOSITIONED) == 0) {
            node->sink.positions.assign(raw.position, raw.position + raw.channels);
        }
    }
};

// Without a registry the object still exists but hears nothing: refresh() returns false and the
// sink list stays empty.
PipeWireGraph::PipeWireGraph(PipeWireConnection& connection) : connection_(connection) {
    registry_ = pw_core_get_registry(connection_.core(), PW_VERSION_REGISTRY, 0);
    if (registry_ == nullptr) {
        return;
    }
    registry_events_.version = PW_VERSION_REGISTRY_EVENTS;
    registry_events_.global = on_global;
    registry_events_.global_remove = on_global_remove;
    pw_registry_add_listener(registry_, &registry_listener_, &registry_events_, this);
}

// Each hook is unlinked before its proxy is destroyed, so no event can reach a Node or this object
// while it is being taken apart.
PipeWireGraph::~PipeWireGraph() {
    const PipeWireLibrary& pipewire = connection_.pipewire();
    for (const auto& node : nodes_) {
        spa_hook_remove(&node->listener);
        pipewire.pw_proxy_destroy(node->proxy);
    }
    forget_metadata();
    if (registry_ != nullptr) {
        spa_hook_remove(&registry_listener_);
        pipewire.pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
}

// The first round trip brings the announcements, which ask each new node for its
// properties and formats; the second brings their answers.
bool PipeWireGraph::refresh() {
    return registry_ != nullptr && connection_.sync() && connection_.sync();
}

std::vector<const PipeWireSink*> PipeWireGraph::sinks() const {
    std::vector<const PipeWireSink*> sinks;
    for (const auto& node : nodes_) {
        sinks.push_back(&node->sink);
    }
    return sinks;
}

const PipeWireSink* PipeWireGraph::find(std::string_view name) const {
    for (const auto& node : nodes_) {
        if (node->sink.name == name) {
            return &node->sink;
        }
    }
    return nullptr;
}

// Sinks and the session manager's metadata are told apart by type first, then by a property; an
// object without that property matches neither. watch_node appends in every case, so nodes_.back()
// is the node just announced.
void PipeWireGraph::on_global(void* data, std::uint32_t id, std::uint32_t /*permissions*/,
                              const char* type, std::uint32_t /*version*/, const spa_dict* props) {
    auto* self = static_cast<PipeWireGraph*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 &&
        text_of(props, PW_KEY_MEDIA_CLASS) == SINK_CLASS) {
        self->watch_node(id);
        self->nodes_.back()->sink.name = text_of(props, PW_KEY_NODE_NAME).value_or("");
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 &&
               text_of(props, PW_KEY_METADATA_NAME) == DEFAULT_METADATA) {
        self->watch_default_metadata(id);
    }
}

void PipeWireGraph::on_global_remove(void* data, std::uint32_t id) {
    auto* self = static_cast<PipeWireGraph*>(data);
    // metadata_id_ keeps its old value after the metadata is forgotten, so the pointer has to be
    // tested as well.
    if (self->metadata_ != nullptr && self->metadata_id_ == id) {
        self->forget_metadata();
        return;
    }
    const auto gone = std::find_if(self->nodes_.begin(), self->nodes_.end(),
                                   [id](const auto& node) { return node->sink.id == id; });
    if (gone == self->nodes_.end()) {
        return;
    }
    // The node leaves the list before the hook runs but lives until this function returns. The
    // hook can thus read the departed sink while sinks() already leaves it out; PipeWireStream
    // relies on this to see whether the last sink has gone.
    const std::unique_ptr<Node> node = std::move(*gone);
    self->nodes_.erase(gone);
    spa_hook_remove(&node->listener);
    self->connection_.pipewire().pw_proxy_destroy(node->proxy);
    if (self->sink_removed_) {
        self->sink_removed_(node->sink);
    }
}

void PipeWireGraph::watch_node(std::uint32_t id) {
    auto node = std::make_unique<Node>();
    node->graph = this;
    node->sink.id = id;
    node->proxy = static_cast<pw_proxy*>(
        pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (node->proxy != nullptr) {
        node->events.version = PW_VERSION_NODE_EVENTS;
        node->events.info = Node::on_info;
        node->events.param = Node::on_param;
        auto* bound = reinterpret_cast<pw_node*>(node->proxy);
        pw_node_add_listener(bound, &node->listener, &node->events, node.get());
        // These only send the requests. The answers reach on_param when the loop next handles the
        // server's messages, which is what the second sync in refresh() waits for.
        for (const std::uint32_t param : {SPA_PARAM_EnumFormat, SPA_PARAM_Format}) {
            pw_node_enum_params(bound, 0, param, 0, UINT32_MAX, nullptr);
        }
    }
    nodes_.push_back(std::move(node));
}

void PipeWireGraph::watch_default_metadata(std::uint32_t id) {
    // There is one hook and one events table for metadata, so an earlier binding is released
    // before they are used again. The default sink it had named is dropped with it.
    forget_metadata();
    metadata_ = static_cast<pw_proxy*>(
        pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (metadata_ == nullptr) {
        return;
    }
    metadata_id_ = id;
    metadata_events_.version = PW_VERSION_METADATA_EVENTS;
    metadata_events_.property = on_metadata_property;
    pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(metadata_), &metadata_listener_,
                             &metadata_events_, this);
}

void PipeWireGraph::forget_metadata() {
    if (metadata_ != nullptr) {
        spa_hook_remove(&metadata_listener_);
        connection_.pipewire().pw_proxy_destroy(metadata_);
        metadata_ = nullptr;
    }
    default_sink_.reset();
}

// A null key clears every entry; a null value clears the key's.
int PipeWireGraph::on_metadata_property(void* data, std::uint32_t subject, const char* key,
                                        const char* /*type*/, const char* value) {
    auto* self = static_cast<PipeWireGraph*>(data);
    if (key == nullptr) {
        self->default_sink_.reset();
    } else if (subject == PW_ID_CORE && key == DEFAULT_SINK_KEY) {
        self->default_sink_ = value != nullptr ? sink_name_in(value) : std::nullopt;
    }
    return 0;
}

// Walks the object key by key and stops at the first "name". Given {"name":"abc"} it returns abc;
// text that is not an object, an object without the key, or a name that is empty or not readable
// as a string gives nullopt.
std::optional<std::string> sink_name_in(std::string_view metadata_value) {
    spa_json whole{};
    spa_json object{};
    spa_json_init(&whole, metadata_value.data(), metadata_value.size());
    if (spa_json_enter_object(&whole, &object) <= 0) {
        return std::nullopt;
    }
    std::array<char, 256> key{};
    while (spa_json_get_string(&object, key.data(), static_cast<int>(key.size())) > 0) {
        std::array<char, 1024> value{};
        if (std::string_view(key.data()) == "name") {
            if (spa_json_get_string(&object, value.data(), static_cast<int>(value.size())) <= 0 ||
                value[0] == '\0') {
                return std::nullopt;
            }
            return std::string(value.data());
        }
        // The value of another key must be consumed, or the loop would take it for the next key.
        const char* skipped = nullptr;
        if (spa_json_next(&object, &skipped) <= 0) {
            break;
        }
    }
    return std::nullopt;
}
