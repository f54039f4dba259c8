#include "mixer/voice_queue.hpp"

#include "mixer/clip_voice.hpp"

namespace {

// Never a voice: its address marks a queue whose receiving side is gone.
VoiceLink closed_marker;

// The pushes come off the stack newest first; reversing restores their order.
ClipVoice* oldest_first(VoiceLink* newest) {
    VoiceLink* oldest = nullptr;
    while (newest != nullptr) {
        VoiceLink* const following = newest->next;
        newest->next = oldest;
        oldest = newest;
        newest = following;
    }
    return static_cast<ClipVoice*>(oldest);
}

}  // namespace

VoiceQueue::~VoiceQueue() {
    free_voice_chain(close());
}

Result<void, std::unique_ptr<ClipVoice>> VoiceQueue::push(std::unique_ptr<ClipVoice> voice) {
    VoiceLink* expected = newest_.load(std::memory_order_relaxed);
    do {
        if (expected == &closed_marker) {
            return fail(std::move(voice));
        }
        voice->next = expected;
        // Release: the voice's contents are complete before the receiver can see it.
    } while (!newest_.compare_exchange_weak(expected, voice.get(), std::memory_order_release,
                                            std::memory_order_relaxed));
    static_cast<void>(voice.release());  // now owned by the queue
    return {};
}

ClipVoice* VoiceQueue::take_all() {
    // A plain load first: the common case, nothing waiting, costs no read-modify-write.
    VoiceLink* const seen = newest_.load(std::memory_order_relaxed);
    if (seen == nullptr || seen == &closed_marker) {
        return nullptr;
    }
    return oldest_first(newest_.exchange(nullptr, std::memory_order_acquire));
}

ClipVoice* VoiceQueue::close() {
    VoiceLink* const waiting = newest_.exchange(&closed_marker, std::memory_order_acquire);
    return waiting == &closed_marker ? nullptr : oldest_first(waiting);
}

void free_voice_chain(ClipVoice* first) {
    while (first != nullptr) {
        ClipVoice* const following = first->next_voice();
        delete first;
        first = following;
    }
}
