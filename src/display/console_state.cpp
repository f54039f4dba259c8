/*
 * Keeps the first recorded attributes in 32 bits, so the marker for nothing recorded lies outside
 * the 16-bit range and even attributes of 0xFFFF count as recorded.
 */
#include "display/console_state.hpp"

std::optional<std::uint16_t> ConsoleState::recorded_attributes() const {
    const std::uint32_t recorded = recorded_attributes_;
    if (recorded == NOTHING_RECORDED) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(recorded);
}

void ConsoleState::record_attributes_once(std::uint16_t attributes) {
    const std::lock_guard lock(record_mutex_);
    if (recorded_attributes_ == NOTHING_RECORDED) {
        recorded_attributes_ = attributes;
    }
}

ConsoleState& process_console_state() {
    static ConsoleState state;
    return state;
}
