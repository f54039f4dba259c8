// Any bytes, cut into any pieces, with the Esc pause arriving anywhere: the parser must
// answer with events, never crash or hang, and never hold more than a fixed amount of state.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/key_parser.hpp"

namespace {

// The parser's answer does not depend on how the bytes were cut, as long as no pause
// came in between.
void check_same_events(const std::vector<InputEvent>& whole,
                       const std::vector<InputEvent>& pieces) {
    if (whole != pieces) {
        std::abort();
    }
}

void append(std::vector<InputEvent>& to, const std::vector<InputEvent>& events) {
    to.insert(to.end(), events.begin(), events.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    // The first part says where the cuts and pauses go; the rest is the bytes.
    const std::string plan = provider.ConsumeBytesAsString(provider.ConsumeIntegralInRange(0, 32));
    const std::string bytes = provider.ConsumeRemainingBytesAsString();

    KeyParser whole;
    std::vector<InputEvent> whole_events = whole.feed(bytes);

    KeyParser split;
    std::vector<InputEvent> split_events;
    KeyParser paused;
    std::size_t paused_event_count = 0;
    std::size_t offset = 0;
    std::size_t step = 0;
    while (offset < bytes.size()) {
        const unsigned char cut =
            plan.empty() ? 1 : static_cast<unsigned char>(plan[step % plan.size()]);
        ++step;
        const std::size_t length = std::min<std::size_t>(cut % 17 + 1, bytes.size() - offset);
        const std::string_view piece(bytes.data() + offset, length);
        append(split_events, split.feed(piece));
        paused_event_count += paused.feed(piece).size();
        // Some cuts are followed by the pause that ends a lone Esc.
        if (cut >= 0xc0 && paused.escape_pending()) {
            paused_event_count += paused.expire_escape().size();
        }
        offset += length;
    }
    check_same_events(whole_events, split_events);
    if (whole.escape_pending() != split.escape_pending()) {
        std::abort();
    }
    // At most one event per byte: held bytes give at most one event each once expired.
    if (paused.escape_pending()) {
        paused_event_count += paused.expire_escape().size();
    }
    if (paused_event_count > bytes.size() || paused.escape_pending()) {
        std::abort();
    }
    return 0;
}
