/*
 * Plays the part of a WASAPI device without sound hardware. Code under test activates a client on
 * the endpoint, initialises it, then fills it through GetBuffer and ReleaseBuffer, while the test
 * plays the engine by calling play(), which drains the queue and signals the client's event. The
 * queue, play position and recorded samples live in the endpoint and are shared by its clients
 * under the endpoint's mutex_. Calls that are logged and refills that are released both notify
 * refilled_, so a test can wait for the output thread to reach a given point.
 */
#include "support/simulated_wasapi_win32.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// REFERENCE_TIME counts units of 100 nanoseconds.
constexpr std::uint64_t UNITS_PER_SECOND = 10'000'000;
constexpr GUID SUBTYPE_IEEE_FLOAT = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// The engine's mix format: 48 kHz stereo float, as the system's own engine has it.
WAVEFORMATEXTENSIBLE mix_format() {
    // GetSharedModeEnginePeriod compares a caller's format with this one byte for byte, so a
    // change to any field here changes what it accepts.
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = 2;
    format.Format.nSamplesPerSec = 48'000;
    format.Format.wBitsPerSample = 32;
    // Two channels of 4-byte floats make 8 bytes a frame, hence 384,000 bytes a second below,
    // which GetFrequency also reports.
    format.Format.nBlockAlign = 8;
    format.Format.nAvgBytesPerSec = 48'000 * 8;
    // cbSize counts just the bytes that follow the WAVEFORMATEX part.
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.Samples.wValidBitsPerSample = 32;
    format.dwChannelMask = 3;
    format.SubFormat = SUBTYPE_IEEE_FLOAT;
    return format;
}

}  // namespace

HRESULT SimulatedClient::QueryInterface(REFIID iid, void** out) {
    // Without offers_client3 a request for the newer interfaces fails, which sends the caller down
    // its plain IAudioClient path. One pointer serves the three versions because each interface
    // derives from the one before.
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IAudioClient)) ||
        (endpoint_.script_.offers_client3 &&
         (IsEqualIID(iid, __uuidof(IAudioClient2)) || IsEqualIID(iid, __uuidof(IAudioClient3))))) {
        *out = static_cast<IAudioClient3*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}
ULONG SimulatedClient::AddRef() {
    return static_cast<ULONG>(++references_);
}
// Reaching zero deletes nothing: the endpoint owns the client through clients_, so references()
// can still read the count afterwards.
ULONG SimulatedClient::Release() {
    return static_cast<ULONG>(--references_);
}

HRESULT SimulatedClient::Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration,
                                    REFERENCE_TIME periodicity, const WAVEFORMATEX* format,
                                    LPCGUID) {
    // log() locks mutex_ itself, so it has to run before the lock below is taken.
    endpoint_.log("initialize " + std::to_string(duration));
    if (initialised_) {
        return AUDCLNT_E_ALREADY_INITIALIZED;
    }
    if (mode != AUDCLNT_SHAREMODE_SHARED || flags != AUDCLNT_STREAMFLAGS_EVENTCALLBACK ||
        periodicity != 0 || format == nullptr) {
        return E_INVALIDARG;
    }
    // Rounds up to whole frames, so the buffer never holds less than the duration asked for:
    // 30,000 units at 44,100 Hz is 132.3 frames and becomes 133.
    const auto frames =
        (static_cast<std::uint64_t>(duration) * format->nSamplesPerSec + UNITS_PER_SECOND - 1) /
        UNITS_PER_SECOND;
    const std::scoped_lock lock(endpoint_.mutex_);
    initialised_ = true;
    buffer_frames_ = static_cast<UINT32>(frames);
    frame_bytes_ = format->nBlockAlign;
    // The client initialised last is the one whose event play() signals and whose size
    // buffer_frames() reports.
    endpoint_.running_ = this;
    return S_OK;
}

HRESULT SimulatedClient::InitializeSharedAudioStream(DWORD flags, UINT32 period,
                                                     const WAVEFORMATEX* format, LPCGUID) {
    endpoint_.log("initialize at period " + std::to_string(period));
    // After a scripted failure Initialize on this same client returns
    // AUDCLNT_E_ALREADY_INITIALIZED, so a caller that falls back to it needs a newly activated
    // client.
    if (endpoint_.script_.shared_stream_result != S_OK) {
        // Left in a state where it must not be initialised again, as a real one may be.
        initialised_ = true;
        return endpoint_.script_.shared_stream_result;
    }
    if (initialised_ || flags != AUDCLNT_STREAMFLAGS_EVENTCALLBACK || format == nullptr) {
        return E_INVALIDARG;
    }
    const std::scoped_lock lock(endpoint_.mutex_);
    initialised_ = true;
    // A period of 480 frames gives a buffer of 1440, so the caller has to ask GetBufferSize rather
    // than take the period as the size.
    buffer_frames_ = 3 * period;  // the engine sizes this buffer itself
    frame_bytes_ = format->nBlockAlign;
    endpoint_.running_ = this;
    return S_OK;
}

HRESULT SimulatedClient::GetBufferSize(UINT32* frames) {
    const std::scoped_lock lock(endpoint_.mutex_);
    *frames = buffer_frames_;
    return initialised_ ? S_OK : AUDCLNT_E_NOT_INITIALIZED;
}
HRESULT SimulatedClient::GetStreamLatency(REFERENCE_TIME* latency) {
    const std::scoped_lock lock(endpoint_.mutex_);
    *latency = endpoint_.latency_;
    return S_OK;
}
HRESULT SimulatedClient::GetCurrentPadding(UINT32* frames) {
    const std::scoped_lock lock(endpoint_.mutex_);
    *frames = endpoint_.queued_;
    return endpoint_.gone_ ? AUDCLNT_E_DEVICE_INVALIDATED : S_OK;
}
HRESULT SimulatedClient::IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*,
                                           WAVEFORMATEX** closest) {
    // Any format is accepted as it is, so there is no closest match to hand back.
    if (closest != nullptr) {
        *closest = nullptr;
    }
    return S_OK;
}
HRESULT SimulatedClient::GetMixFormat(WAVEFORMATEX** format) {
    // Allocated with CoTaskMemAlloc because the caller frees a mix format with CoTaskMemFree.
    // Format is the first member, so the pointer can be cast back to the extensible structure.
    auto* copy = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
    *copy = mix_format();
    *format = &copy->Format;
    return S_OK;
}
HRESULT SimulatedClient::GetDevicePeriod(REFERENCE_TIME* default_period, REFERENCE_TIME* shortest) {
    if (default_period != nullptr) {
        *default_period = endpoint_.script_.device_period;
    }
    if (shortest != nullptr) {
        *shortest = 30'000;
    }
    return S_OK;
}
HRESULT SimulatedClient::Start() {
    endpoint_.log("start");
    return S_OK;
}
HRESULT SimulatedClient::Stop() {
    endpoint_.log("stop");
    return S_OK;
}
HRESULT SimulatedClient::Reset() {
    // Samples and refills recorded earlier are kept, so released() and refills() run on across a
    // reset.
    endpoint_.log("reset");
    {
        const std::scoped_lock lock(endpoint_.mutex_);
        endpoint_.queued_ = 0;  // the engine flushes what was queued
        endpoint_.taken_ = 0;   // and the position starts again
    }
    // Runs after the lock is released, so the hook may call endpoint methods that lock mutex_,
    // such as play() or queued().
    if (endpoint_.on_reset) {
        endpoint_.on_reset();
    }
    return S_OK;
}
HRESULT SimulatedClient::SetEventHandle(HANDLE event) {
    const std::scoped_lock lock(endpoint_.mutex_);
    event_ = event;
    return S_OK;
}
HRESULT SimulatedClient::GetService(REFIID iid, void** out) {
    // Both services are this same object, and each one handed out adds to the client's single
    // reference count.
    if (IsEqualIID(iid, __uuidof(IAudioRenderClient))) {
        *out = static_cast<IAudioRenderClient*>(this);
        AddRef();
        return S_OK;
    }
    if (IsEqualIID(iid, __uuidof(IAudioClock)) && endpoint_.script_.offers_clock) {
        *out = static_cast<IAudioClock*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}
HRESULT SimulatedClient::IsOffloadCapable(AUDIO_STREAM_CATEGORY, WINBOOL* capable) {
    *capable = FALSE;
    return S_OK;
}
HRESULT SimulatedClient::SetClientProperties(const AudioClientProperties*) {
    return S_OK;
}
HRESULT SimulatedClient::GetBufferSizeLimits(const WAVEFORMATEX*, WINBOOL, REFERENCE_TIME*,
                                             REFERENCE_TIME*) {
    return E_NOTIMPL;
}

HRESULT SimulatedClient::GetSharedModeEnginePeriod(const WAVEFORMATEX* format,
                                                   UINT32* default_period,
                                                   UINT32* fundamental_period, UINT32* shortest,
                                                   UINT32* longest) {
    endpoint_.log("engine periods");
    const auto mix = mix_format();
    // The comparison covers the whole extensible structure, so the caller must pass a full one, as
    // GetMixFormat returns it.
    if (format == nullptr || std::memcmp(format, &mix, sizeof mix) != 0) {
        return E_INVALIDARG;  // only the mix format is asked about
    }
    const EngineScript& script = endpoint_.script_;
    *default_period = script.default_period;
    *fundamental_period = script.fundamental_period;
    *shortest = script.shortest_period;
    *longest = script.longest_period;
    // The periods above are filled in even when the script makes this call fail.
    return script.engine_period_result;
}
HRESULT SimulatedClient::GetCurrentSharedModeEnginePeriod(WAVEFORMATEX** format, UINT32* period) {
    *format = nullptr;
    *period = 0;
    return E_NOTIMPL;
}

HRESULT SimulatedClient::GetBuffer(UINT32 frames, BYTE** data) {
    const std::scoped_lock lock(endpoint_.mutex_);
    // One buffer may be outstanding at a time; pending_ holds its frame count until ReleaseBuffer
    // accepts it.
    if (endpoint_.pending_ != 0) {
        return AUDCLNT_E_OUT_OF_ORDER;
    }
    // With a buffer of 1440 frames and 960 queued, at most 480 can be asked for.
    if (frames > buffer_frames_ - endpoint_.queued_) {
        return AUDCLNT_E_BUFFER_TOO_LARGE;
    }
    // Zeroed each time, so frames the caller leaves unwritten are recorded as silence and not as
    // samples of an earlier refill.
    data_.assign(std::size_t{frames} * frame_bytes_, BYTE{0});
    endpoint_.pending_ = frames;
    *data = data_.data();
    return S_OK;
}
HRESULT SimulatedClient::ReleaseBuffer(UINT32 frames, DWORD flags) {
    {
        const std::scoped_lock lock(endpoint_.mutex_);
        // The release must match the whole request and carry no flags, so a shorter one or one
        // flagged silent is refused. The buffer then stays outstanding.
        if (frames != endpoint_.pending_ || flags != 0) {
            return AUDCLNT_E_INVALID_SIZE;
        }
        // Records the queue as it stood before this refill, so it must come before queued_ grows:
        // 480 frames added to 960 are noted as {960, 480}.
        endpoint_.refills_.push_back({endpoint_.queued_, frames});
        const auto* samples = reinterpret_cast<const float*>(data_.data());
        // The bytes are read as floats, the mix format's encoding: 480 stereo frames are 3840
        // bytes and add 960 values.
        endpoint_.released_.insert(endpoint_.released_.end(), samples,
                                   samples + data_.size() / sizeof(float));
        endpoint_.queued_ += frames;
        endpoint_.pending_ = 0;
    }
    endpoint_.refilled_.notify_all();
    return S_OK;
}

HRESULT SimulatedClient::GetFrequency(UINT64* frequency) {
    // The clock counts bytes, not frames, so GetPosition scales by the bytes in a frame to match;
    // position divided by frequency gives seconds.
    const auto mix = mix_format();
    *frequency = mix.Format.nAvgBytesPerSec;
    return S_OK;
}
HRESULT SimulatedClient::GetPosition(UINT64* position, UINT64* instant) {
    const std::scoped_lock lock(endpoint_.mutex_);
    // The position trails the frames taken by the scripted lag. With 4800 taken and a lag of 480
    // it is 4320 frames, or 34,560 bytes. The min keeps the unsigned subtraction at zero while
    // less than the lag has been taken.
    const UINT64 lag = endpoint_.script_.position_lag;
    *position =
        (endpoint_.taken_ - std::min(endpoint_.taken_, lag)) * mix_format().Format.nBlockAlign;
    if (instant != nullptr) {
        *instant = endpoint_.instant_;
    }
    return endpoint_.gone_ ? AUDCLNT_E_DEVICE_INVALIDATED : S_OK;
}
HRESULT SimulatedClient::GetCharacteristics(DWORD* characteristics) {
    *characteristics = 0;
    return S_OK;
}

HRESULT SimulatedEndpoint::QueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IMMDevice))) {
        *out = static_cast<IMMDevice*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}
ULONG SimulatedEndpoint::AddRef() {
    return static_cast<ULONG>(++references_);
}
ULONG SimulatedEndpoint::Release() {
    return static_cast<ULONG>(--references_);
}

HRESULT SimulatedEndpoint::Activate(REFIID iid, DWORD, PROPVARIANT*, void** out) {
    log("activate");
    // The newer client interfaces are not given here; a caller reaches them through QueryInterface
    // on the client.
    if (!IsEqualIID(iid, __uuidof(IAudioClient))) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    auto client = std::make_unique<SimulatedClient>(*this);
    client->AddRef();
    *out = static_cast<IAudioClient*>(client.get());
    const std::scoped_lock lock(mutex_);
    // The endpoint keeps each client it activates, even once the caller has released it.
    clients_.push_back(std::move(client));
    return S_OK;
}
HRESULT SimulatedEndpoint::OpenPropertyStore(DWORD, IPropertyStore** store) {
    *store = nullptr;
    return E_NOTIMPL;
}
HRESULT SimulatedEndpoint::GetId(LPWSTR* id) {
    *id = nullptr;
    return E_NOTIMPL;
}
HRESULT SimulatedEndpoint::GetState(DWORD* state) {
    *state = DEVICE_STATE_ACTIVE;
    return S_OK;
}

void SimulatedEndpoint::log(std::string call) {
    const std::scoped_lock lock(mutex_);
    calls_.push_back(std::move(call));
    // wait_for_call() sleeps on the same condition as wait_for_refills(); each rechecks its own
    // count when woken.
    refilled_.notify_all();
}

bool SimulatedEndpoint::wait_for_call(const std::string& call, std::size_t count) {
    std::unique_lock lock(mutex_);
    // Counts exact matches since the endpoint began, not since this call, so waiting for a second
    // "start" takes a count of 2. Returns false after 20 seconds without enough.
    return refilled_.wait_for(lock, std::chrono::seconds(20), [&] {
        return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call)) >= count;
    });
}

void SimulatedEndpoint::lose() {
    const std::scoped_lock lock(mutex_);
    // The loss shows in the results of GetCurrentPadding and GetPosition; the other client calls
    // go on as before. No event is signalled here, so a thread waiting on it wakes at the next
    // play() or its own timeout.
    gone_ = true;
}

std::vector<std::string> SimulatedEndpoint::calls() const {
    const std::scoped_lock lock(mutex_);
    return calls_;
}

long SimulatedEndpoint::references() const {
    const std::scoped_lock lock(mutex_);
    // Sums the endpoint's count and those of its clients, so a reference left unreleased on either
    // shows in the total.
    long count = references_;
    for (const auto& client : clients_) {
        count += client->references_;
    }
    return count;
}

void SimulatedEndpoint::play(UINT32 frames) {
    UINT64 instant = 0;
    {
        const std::scoped_lock lock(mutex_);
        // Reuses the instant of the last play(). The lock ends with this scope because the
        // overload called below takes it again.
        instant = instant_;
    }
    play(frames, instant);
}

void SimulatedEndpoint::play(UINT32 frames, UINT64 instant) {
    HANDLE event = nullptr;
    {
        const std::scoped_lock lock(mutex_);
        // An underrun takes what is there: asked for 480 frames with 300 queued, it moves the
        // position by 300. The event is signalled all the same, even when nothing was queued.
        const UINT32 played = std::min(frames, queued_);
        queued_ -= played;
        taken_ += played;
        instant_ = instant;
        // Copied under the lock but signalled outside it, so the woken thread does not find mutex_
        // held by this call. It is null before a client is initialised or given an event.
        event = running_ != nullptr ? running_->event_ : nullptr;
    }
    if (event != nullptr) {
        SetEvent(event);
    }
}

bool SimulatedEndpoint::wait_for_refills(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The count covers refills since the endpoint began, including those made before the stream
    // was started.
    return refilled_.wait_for(lock, std::chrono::seconds(20),
                              [&] { return refills_.size() >= count; });
}

void SimulatedEndpoint::set_latency(REFERENCE_TIME latency) {
    const std::scoped_lock lock(mutex_);
    latency_ = latency;
}

std::vector<float> SimulatedEndpoint::released() const {
    const std::scoped_lock lock(mutex_);
    return released_;
}

std::vector<Refill> SimulatedEndpoint::refills() const {
    const std::scoped_lock lock(mutex_);
    return refills_;
}

UINT32 SimulatedEndpoint::queued() const {
    const std::scoped_lock lock(mutex_);
    return queued_;
}

UINT32 SimulatedEndpoint::buffer_frames() const {
    const std::scoped_lock lock(mutex_);
    // Zero until a client has been initialised successfully.
    return running_ != nullptr ? running_->buffer_frames_ : 0;
}
