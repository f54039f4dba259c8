// A scripted WASAPI endpoint: an IMMDevice whose audio clients (IAudioClient3 or only
// IAudioClient) keep a count of queued frames that the test plays away, wake the output
// thread through the stream's own event, and log every call that sets a stream up. Their
// clock (IAudioClock) runs as the test plays: the position moves by what is played, dated
// with the instant the test gives.
#pragma once

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What the engine answers.
struct EngineScript {
    bool offers_client3 = true;
    // GetSharedModeEnginePeriod's answer and periods, in frames.
    HRESULT engine_period_result = S_OK;
    UINT32 default_period = 480;
    UINT32 fundamental_period = 32;
    UINT32 shortest_period = 128;
    UINT32 longest_period = 480;
    HRESULT shared_stream_result = S_OK;     // InitializeSharedAudioStream's
    REFERENCE_TIME device_period = 100'000;  // GetDevicePeriod's default: 10 ms
    bool offers_clock = true;                // IAudioClock, through GetService
    // How far the position trails what the engine has taken, in frames: 0 as Wine's engine
    // has it; more where the position is the frame at the speaker, behind what the engine
    // holds.
    UINT32 position_lag = 0;
};

// One top-up by the output thread: what was queued before it and what it wrote.
struct Refill {
    UINT32 queued_before = 0;
    UINT32 written = 0;
};

class SimulatedEndpoint;

class SimulatedClient final : public IAudioClient3, public IAudioRenderClient, public IAudioClock {
  public:
    explicit SimulatedClient(SimulatedEndpoint& endpoint) : endpoint_(endpoint) {}

    // IUnknown, for both interfaces.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IAudioClient
    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags,
                                         REFERENCE_TIME duration, REFERENCE_TIME periodicity,
                                         const WAVEFORMATEX* format, LPCGUID session) override;
    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override;
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* latency) override;
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* frames) override;
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                                                WAVEFORMATEX** closest) override;
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override;
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* default_period,
                                              REFERENCE_TIME* shortest) override;
    HRESULT STDMETHODCALLTYPE Start() override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override;
    HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** out) override;
    // IAudioClient2
    HRESULT STDMETHODCALLTYPE IsOffloadCapable(AUDIO_STREAM_CATEGORY category,
                                               WINBOOL* capable) override;
    HRESULT STDMETHODCALLTYPE SetClientProperties(const AudioClientProperties* properties) override;
    HRESULT STDMETHODCALLTYPE GetBufferSizeLimits(const WAVEFORMATEX* format, WINBOOL event_driven,
                                                  REFERENCE_TIME* shortest,
                                                  REFERENCE_TIME* longest) override;
    // IAudioClient3
    HRESULT STDMETHODCALLTYPE GetSharedModeEnginePeriod(const WAVEFORMATEX* format,
                                                        UINT32* default_period,
                                                        UINT32* fundamental_period,
                                                        UINT32* shortest, UINT32* longest) override;
    HRESULT STDMETHODCALLTYPE GetCurrentSharedModeEnginePeriod(WAVEFORMATEX** format,
                                                               UINT32* period) override;
    HRESULT STDMETHODCALLTYPE InitializeSharedAudioStream(DWORD flags, UINT32 period,
                                                          const WAVEFORMATEX* format,
                                                          LPCGUID session) override;
    // IAudioRenderClient
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** data) override;
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames, DWORD flags) override;
    // IAudioClock: the position in bytes, as in shared mode.
    HRESULT STDMETHODCALLTYPE GetFrequency(UINT64* frequency) override;
    HRESULT STDMETHODCALLTYPE GetPosition(UINT64* position, UINT64* instant) override;
    HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override;

  private:
    friend class SimulatedEndpoint;
    SimulatedEndpoint& endpoint_;
    std::atomic<long> references_{0};
    bool initialised_ = false;
    UINT32 buffer_frames_ = 0;
    UINT32 frame_bytes_ = 0;
    HANDLE event_ = nullptr;
    std::vector<BYTE> data_;
};

class SimulatedEndpoint final : public IMMDevice {
  public:
    explicit SimulatedEndpoint(EngineScript script) : script_(script) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD context, PROPVARIANT* parameters,
                                       void** out) override;
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** store) override;
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override;

    // Every call that sets a stream up or runs it, in order: "activate", "engine periods",
    // "initialize 426666" (the requested duration), "initialize at period 128", "start",
    // "stop", "reset" (which flushes what is queued).
    std::vector<std::string> calls() const;
    // Waits until `call` has been made `count` times in all; false after a generous while.
    bool wait_for_call(const std::string& call, std::size_t count);
    // The device goes away: from now on the clients' padding says it is invalidated.
    void lose();
    // Called by Reset on the caller's thread, after the flush: a test acts there.
    std::function<void()> on_reset;
    // References held on the endpoint and every client it made.
    long references() const;

    // The engine plays `frames` of what is queued (all of it at most) and signals the stream.
    void play(UINT32 frames);
    // Waits until the output thread has topped up `count` times in all; false after a
    // generous while without.
    bool wait_for_refills(std::size_t count);
    // As play(), the clock's position then read at `instant` (the performance counter's, in
    // 100 ns units).
    void play(UINT32 frames, UINT64 instant);
    // What GetStreamLatency says from now on, in 100 ns units (0 at first).
    void set_latency(REFERENCE_TIME latency);
    // Every frame the stream has released, in order, as float samples (the mix format).
    std::vector<float> released() const;
    std::vector<Refill> refills() const;
    UINT32 queued() const;
    UINT32 buffer_frames() const;

  private:
    friend class SimulatedClient;
    void log(std::string call);

    EngineScript script_;
    std::atomic<long> references_{0};
    mutable std::mutex mutex_;
    std::condition_variable refilled_;
    std::vector<std::string> calls_;
    std::vector<std::unique_ptr<SimulatedClient>> clients_;
    SimulatedClient* running_ = nullptr;  // the client last initialised
    UINT32 queued_ = 0;
    UINT32 pending_ = 0;  // frames handed out by GetBuffer, not yet released
    bool gone_ = false;
    std::vector<Refill> refills_;
    UINT64 taken_ = 0;    // frames the engine has played since the start or the last reset
    UINT64 instant_ = 0;  // when the position was last read, in 100 ns
    REFERENCE_TIME latency_ = 0;
    std::vector<float> released_;
};
