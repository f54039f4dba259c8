// What a PipeWire graph's driver says of each of its cycles while this runs, summed up for
// the latency benchmark: the quantum, the xruns and the cycles that did not finish.
//
//   pipewire_graph_profiler [--except NODE-NAME]
//
// It binds the server's profiler, as pw-top and pw-profiler do, and counts from every cycle
// the driver reports: its quantum (clock.duration at its rate), the driver's xrun count, and
// the cycles in which the driver or a node it drives had not finished when the next began.
// pw-top's ERR column counts the same, the xruns and the unfinished nodes. A node named by
// --except (the measuring tool's own) is counted apart from the cycles. SIGINT or SIGTERM
// ends it, and so does the server's going away; the summary goes to standard output, one
// fact a line:
//   cycles N
//   quantum FRAMES RATE CYCLES          (one line for each quantum seen)
//   xruns N                             (the driver's count, last minus first)
//   unfinished N                        (cycles with a node not finished, but for --except)
//   node ID UNFINISHED NAME             (every node driven)
// Exit status 1 when no profiler answers.
#include <pipewire/extensions/profiler.h>
#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>
#include <spa/param/profiler.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "ending_signals.hpp"

namespace {

constexpr std::int32_t FINISHED = 3;  // a node's activation status once it has run its cycle

struct Node {
    std::string name;
    std::uint64_t unfinished = 0;
};

struct Profile {
    spa_hook core_listener{};
    pw_registry* registry = nullptr;
    spa_hook registry_listener{};
    pw_proxy* profiler = nullptr;
    spa_hook profiler_listener{};
    std::uint64_t cycles = 0;
    std::uint64_t unfinished = 0;
    bool have_xruns = false;
    std::int32_t first_xruns = 0;
    std::int32_t last_xruns = 0;
    std::map<std::pair<std::int64_t, std::uint32_t>, std::uint64_t> quanta;
    std::map<std::uint32_t, Node> nodes;
    std::string apart;  // the node left out of `unfinished`
};

// A block of a driver or of a node it drives: id, name, four times, status; or nothing.
bool read_block(const spa_pod* pod, std::uint32_t& id, std::string& name, std::int32_t& status) {
    spa_pod_parser parser{};
    spa_pod_frame frame{};
    spa_pod_parser_pod(&parser, pod);
    std::int32_t node_id = 0;
    const char* node_name = nullptr;
    std::int64_t time = 0;
    if (spa_pod_parser_push_struct(&parser, &frame) < 0 ||
        spa_pod_parser_get_int(&parser, &node_id) < 0 ||
        spa_pod_parser_get_string(&parser, &node_name) < 0) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        if (spa_pod_parser_get_long(&parser, &time) < 0) {
            return false;
        }
    }
    if (spa_pod_parser_get_int(&parser, &status) < 0) {
        return false;
    }
    id = static_cast<std::uint32_t>(node_id);
    name = node_name != nullptr ? node_name : "";
    return true;
}

void read_cycle(Profile& profile, const spa_pod_object* cycle) {
    const spa_pod_prop* prop = nullptr;
    bool finished = true;
    ++profile.cycles;
    SPA_POD_OBJECT_FOREACH(cycle, prop) {
        spa_pod_parser parser{};
        spa_pod_frame frame{};
        spa_pod_parser_pod(&parser, &prop->value);
        switch (prop->key) {
            case SPA_PROFILER_info: {
                std::int64_t count = 0;
                float load = 0;
                std::int32_t xruns = 0;
                if (spa_pod_parser_push_struct(&parser, &frame) >= 0 &&
                    spa_pod_parser_get_long(&parser, &count) >= 0 &&
                    spa_pod_parser_get_float(&parser, &load) >= 0 &&
                    spa_pod_parser_get_float(&parser, &load) >= 0 &&
                    spa_pod_parser_get_float(&parser, &load) >= 0 &&
                    spa_pod_parser_get_int(&parser, &xruns) >= 0) {
                    if (!profile.have_xruns) {
                        profile.first_xruns = xruns;
                        profile.have_xruns = true;
                    }
                    profile.last_xruns = xruns;
                }
                break;
            }
            case SPA_PROFILER_clock: {
                std::int32_t flags = 0;
                std::int32_t id = 0;
                const char* name = nullptr;
                std::int64_t nsec = 0;
                spa_fraction rate{};
                std::int64_t position = 0;
                std::int64_t duration = 0;
                if (spa_pod_parser_push_struct(&parser, &frame) >= 0 &&
                    spa_pod_parser_get_int(&parser, &flags) >= 0 &&
                    spa_pod_parser_get_int(&parser, &id) >= 0 &&
                    spa_pod_parser_get_string(&parser, &name) >= 0 &&
                    spa_pod_parser_get_long(&parser, &nsec) >= 0 &&
                    spa_pod_parser_get_fraction(&parser, &rate) >= 0 &&
                    spa_pod_parser_get_long(&parser, &position) >= 0 &&
                    spa_pod_parser_get_long(&parser, &duration) >= 0) {
                    ++profile.quanta[{duration, rate.denom}];
                }
                break;
            }
            case SPA_PROFILER_driverBlock:
            case SPA_PROFILER_followerBlock: {
                std::uint32_t id = 0;
                std::string name;
                std::int32_t status = 0;
                if (read_block(&prop->value, id, name, status)) {
                    Node& node = profile.nodes[id];
                    node.name = name;
                    if (status != FINISHED) {
                        ++node.unfinished;
                        finished = finished && name == profile.apart;
                    }
                }
                break;
            }
            default:
                break;
        }
    }
    profile.unfinished += finished ? 0 : 1;
}

// An interface's add_listener, called as PipeWire's own macros would (they are GNU C).
template <typename Methods, typename Events>
void add_listener(void* object, spa_hook* hook, const Events* events, void* data) {
    auto* interface = static_cast<spa_interface*>(object);
    static_cast<const Methods*>(interface->cb.funcs)
        ->add_listener(interface->cb.data, hook, events, data);
}

// The server's batch of cycles since its last: a struct of profiler objects.
void on_profile(void* data, const spa_pod* pod) {
    auto& profile = *static_cast<Profile*>(data);
    if (!spa_pod_is_struct(pod)) {
        return;
    }
    const void* body = SPA_POD_BODY_CONST(pod);
    const std::uint32_t size = SPA_POD_BODY_SIZE(pod);
    for (auto* item = static_cast<const spa_pod*>(body); spa_pod_is_inside(body, size, item);
         item = static_cast<const spa_pod*>(spa_pod_next(item))) {
        if (spa_pod_is_object_type(item, SPA_TYPE_OBJECT_Profiler)) {
            read_cycle(profile, reinterpret_cast<const spa_pod_object*>(item));
        }
    }
}

const pw_profiler_events PROFILER_EVENTS = [] {
    pw_profiler_events events{};
    events.version = PW_VERSION_PROFILER_EVENTS;
    events.profile = on_profile;
    return events;
}();

void on_global(void* data, uint32_t id, uint32_t /*permissions*/, const char* type,
               uint32_t /*version*/, const spa_dict* /*props*/) {
    auto& profile = *static_cast<Profile*>(data);
    if (profile.profiler != nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Profiler) != 0) {
        return;
    }
    profile.profiler = static_cast<pw_proxy*>(
        pw_registry_bind(profile.registry, id, type, PW_VERSION_PROFILER, 0));
    if (profile.profiler != nullptr) {
        add_listener<pw_profiler_methods>(profile.profiler, &profile.profiler_listener,
                                          &PROFILER_EVENTS, &profile);
    }
}

// The server gone (or refusing): end as a signal would, for the main thread waits for one.
void on_core_error(void* /*data*/, uint32_t id, int /*seq*/, int /*res*/, const char* message) {
    if (id == PW_ID_CORE) {
        std::fprintf(stderr, "pipewire_graph_profiler: %s\n", message ? message : "server lost");
        kill(getpid(), SIGTERM);
    }
}

const pw_core_events CORE_EVENTS = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = on_core_error;
    return events;
}();

const pw_registry_events REGISTRY_EVENTS = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = on_global;
    return events;
}();

}  // namespace

int main(int argc, char** argv) {
    Profile profile;
    if (argc == 3 && std::strcmp(argv[1], "--except") == 0) {
        profile.apart = argv[2];
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: pipewire_graph_profiler [--except NODE-NAME]\n");
        return 2;
    }
    const sigset_t ending = block_ending_signals();

    pw_init(&argc, &argv);
    pw_thread_loop* loop = pw_thread_loop_new("profiler", nullptr);
    pw_context* context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    // The profiler's messages need their marshalling on this side too.
    if (pw_context_load_module(context, PW_EXTENSION_MODULE_PROFILER, nullptr, nullptr) ==
        nullptr) {
        std::fprintf(stderr, "pipewire_graph_profiler: no profiler module\n");
        return 1;
    }
    pw_thread_loop_lock(loop);
    pw_core* core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr) {
        pw_thread_loop_unlock(loop);
        std::fprintf(stderr, "pipewire_graph_profiler: no PipeWire server\n");
        return 1;
    }
    add_listener<pw_core_methods>(core, &profile.core_listener, &CORE_EVENTS, &profile);
    profile.registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    add_listener<pw_registry_methods>(profile.registry, &profile.registry_listener,
                                      &REGISTRY_EVENTS, &profile);
    pw_thread_loop_unlock(loop);
    pw_thread_loop_start(loop);

    sigwaitinfo(&ending, nullptr);

    pw_thread_loop_lock(loop);
    const bool bound = profile.profiler != nullptr;
    if (bound) {
        pw_proxy_destroy(profile.profiler);
    }
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(profile.registry));
    pw_core_disconnect(core);
    pw_thread_loop_unlock(loop);
    pw_thread_loop_stop(loop);
    pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
    pw_deinit();
    if (!bound) {
        std::fprintf(stderr, "pipewire_graph_profiler: the server has no profiler\n");
        return 1;
    }

    std::printf("cycles %llu\n", static_cast<unsigned long long>(profile.cycles));
    for (const auto& [quantum, cycles] : profile.quanta) {
        std::printf("quantum %lld %u %llu\n", static_cast<long long>(quantum.first), quantum.second,
                    static_cast<unsigned long long>(cycles));
    }
    std::printf("xruns %d\n", profile.last_xruns - profile.first_xruns);
    std::printf("unfinished %llu\n", static_cast<unsigned long long>(profile.unfinished));
    for (const auto& [id, node] : profile.nodes) {
        std::printf("node %u %llu %s\n", id, static_cast<unsigned long long>(node.unfinished),
                    node.name.c_str());
    }
    return 0;
}
