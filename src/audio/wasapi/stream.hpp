// An output stream on a WASAPI endpoint: shared mode, event-driven, with an output thread
// of its own that keeps a few engine periods queued in the device buffer.
#pragma once

#include <mmdeviceapi.h>
#include <windows.h>

#include <cstdint>
#include <memory>

#include "audio/audio_host.hpp"
#include "base/result.hpp"

// How many engine periods the output thread keeps queued: one playing and two ready, so a
// wakeup up to two periods late still finds sound waiting (with one ready, a busy machine
// broke the sound of one hit in five under Wine). A new hit is mixed at most this far ahead
// of the engine; the rest of the requested buffer stays free as a reserve.
inline constexpr std::uint32_t QUEUED_PERIODS = 3;

// The multimedia class scheduler's calls (avrt.dll), which put the output thread in the
// "Pro Audio" task and take it out again; a test hands in its own to watch them.
struct ThreadClassCalls {
    HANDLE(WINAPI* take)(LPCWSTR task, LPDWORD task_index) = nullptr;
    BOOL(WINAPI* give_back)(HANDLE task) = nullptr;
};
ThreadClassCalls system_thread_class_calls();

// A stopped stream on `device`, fed by `feed`; start() sets it playing. It passes the feed
// no timing: the engine's padding says how much is queued, not when it is heard. The stream
// takes the engine's
// shortest period where IAudioClient3 offers one shorter than its default and the config is
// the engine's mix format; otherwise it is initialised with the requested buffer duration.
Result<std::unique_ptr<OutputStream>, DeviceError> build_wasapi_stream(
    IMMDevice& device, const OutputConfig& config, std::unique_ptr<StreamFeed> feed,
    ThreadClassCalls thread_class = system_thread_class_calls());
