// VoiceQueue: hands voices from the main thread to the output thread without either side
// ever waiting. Unbounded, first in first out, intrusive (the voices are the nodes).
#pragma once

#include <atomic>
#include <memory>

#include "base/result.hpp"

class ClipVoice;

// The link every voice carries: through the queue first, then through the output side's
// list of active voices.
struct VoiceLink {
    VoiceLink* next = nullptr;
};

class VoiceQueue {
  public:
    VoiceQueue() = default;
    VoiceQueue(const VoiceQueue&) = delete;
    VoiceQueue& operator=(const VoiceQueue&) = delete;
    // Frees whatever is still waiting (only when the receiving side never closed it).
    ~VoiceQueue();

    // Any thread. Hands the voice over, or gives it back when the receiving side is gone.
    Result<void, std::unique_ptr<ClipVoice>> push(std::unique_ptr<ClipVoice> voice);

    // Receiving side. The voices waiting, oldest first, chained through VoiceLink::next;
    // nullptr when there are none. The caller owns them.
    ClipVoice* take_all();

    // Receiving side, once, as it goes away: every later push fails. Returns the voices that
    // were still waiting, as take_all does.
    ClipVoice* close();

  private:
    // Newest first. Holds the closed marker once the receiving side is gone; that single
    // word decides every race between a push and the close.
    std::atomic<VoiceLink*> newest_{nullptr};
};

// Frees a chain of voices as returned by take_all or close.
void free_voice_chain(ClipVoice* first);
