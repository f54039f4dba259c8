// The device layer on WASAPI. Devices are the system's active render endpoints; every
// stream is a shared-mode, event-driven stream with an output thread of its own, which
// fills the free part of the device buffer each time the engine signals.
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "audio/audio_host.hpp"
#include "base/system_error_text.hpp"
#include "base/wide_text.hpp"

namespace {

// The values are the system's own; spelt out here so that no GUID needs defining by a
// header trick.
constexpr PROPERTYKEY DEVICE_INTERFACE_FRIENDLY_NAME = {
    {0x026e516e, 0xb814, 0x414b, {0x83, 0xcd, 0x85, 0x6d, 0x6f, 0xef, 0x48, 0x22}}, 2};
constexpr GUID SUBTYPE_PCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID SUBTYPE_IEEE_FLOAT = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// Plain format tags. encoding_of turns the subtype of an extensible format into one of the first
// two, so that a single set of checks serves both layouts.
constexpr WORD FORMAT_PCM = 1;
constexpr WORD FORMAT_IEEE_FLOAT = 3;
constexpr WORD FORMAT_EXTENSIBLE = 0xFFFE;
// "Element not found": what GetDefaultAudioEndpoint answers when there is no endpoint.
constexpr HRESULT NOT_FOUND = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// Rates offered to IsFormatSupported when listing what a device accepts.
constexpr std::array<std::uint32_t, 9> PROBED_RATES = {44'100,  48'000, 88'200, 96'000, 176'400,
                                                       192'000, 32'000, 22'050, 16'000};
// supported_formats uses the result of wave_format_of for these without checking it, so an
// encoding added here must be one that wave_format_of can express.
constexpr std::array<SampleEncoding, 4> PROBED_ENCODINGS = {
    SampleEncoding::F32, SampleEncoding::I32, SampleEncoding::I16, SampleEncoding::U8};

// Releases a COM interface when it goes out of scope.
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    // The reference changes hands without AddRef or Release; the source is left null, so its
    // destructor releases nothing.
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            pointer_ = std::exchange(other.pointer_, nullptr);
        }
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset() {
        if (pointer_ != nullptr) {
            pointer_->Release();
            pointer_ = nullptr;
        }
    }
    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    // For calls that hand back a new reference through a pointer argument. The old reference is
    // released first, since the call overwrites the pointer and it would otherwise be lost.
    T** out() {
        reset();
        return &pointer_;
    }
    void** out_void() { return reinterpret_cast<void**>(out()); }

  private:
    T* pointer_ = nullptr;
};

// Memory the system allocated with CoTaskMemAlloc (ids, mix formats).
template <class T>
struct CoTaskFree {
    void operator()(T* pointer) const { CoTaskMemFree(pointer); }
};
template <class T>
using CoTaskPtr = std::unique_ptr<T, CoTaskFree<T>>;

// COM on the calling thread, for as long as the thread lives: the main thread makes every
// device query and builds the streams, which their output threads then use (all of them
// in the multithreaded apartment).
void use_com_on_this_thread() {
    // One flag per thread: a second host made on the same thread does not initialise COM again. No
    // CoUninitialize pairs with this call, unlike in run_output_thread, which balances its own.
    thread_local bool initialised = false;
    if (!initialised) {
        // Already initialised otherwise (RPC_E_CHANGED_MODE) works as well.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        initialised = true;
    }
}

// Sorts a failed call made while querying, building or starting. A missing or busy device, a
// refused format and a bad argument become kinds that callers can tell apart; any other code
// becomes a backend error carrying the system's text for it.
DeviceError error_from(HRESULT result) {
    switch (result) {
        case AUDCLNT_E_DEVICE_INVALIDATED:
        case AUDCLNT_E_DEVICE_IN_USE:
        case AUDCLNT_E_SERVICE_NOT_RUNNING:
        case AUDCLNT_E_ENDPOINT_CREATE_FAILED:
        case NOT_FOUND:
            return DeviceError::not_available();
        case AUDCLNT_E_UNSUPPORTED_FORMAT:
            return {DeviceErrorKind::StreamConfigNotSupported, {}};
        case E_INVALIDARG:
        case E_POINTER:
            return {DeviceErrorKind::InvalidArgument, {}};
        default:
            return DeviceError::backend(system_error_text(static_cast<std::uint32_t>(result)));
    }
}

// A fault of a running stream: the device has gone, or anything else.
DeviceError fault_from(HRESULT result) {
    // Narrower than error_from: a stream that already runs has had its format accepted, so a
    // format or argument code here is passed on as a backend error with its text.
    if (result == AUDCLNT_E_DEVICE_INVALIDATED || result == AUDCLNT_E_DEVICE_IN_USE ||
        result == AUDCLNT_E_SERVICE_NOT_RUNNING) {
        return DeviceError::not_available();
    }
    return DeviceError::backend(system_error_text(static_cast<std::uint32_t>(result)));
}

// Reduces the format to a tag and a container size and maps the pair to an encoding. 32 bits, for
// instance, gives F32 under the float tag and I32 under the PCM tag. Empty means that no
// SampleEncoding here fits, which callers must expect even of a device's own mix format.
std::optional<SampleEncoding> encoding_of(const WAVEFORMATEX& format) {
    WORD tag = format.wFormatTag;
    WORD valid_bits = format.wBitsPerSample;
    // 22 is the number of bytes WAVEFORMATEXTENSIBLE adds to the 18 of WAVEFORMATEX. With fewer,
    // the cast below would read past the end of the structure; such a format keeps its extensible
    // tag and ends as an empty result.
    if (tag == FORMAT_EXTENSIBLE && format.cbSize >= 22) {
        const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
        if (IsEqualGUID(extensible.SubFormat, SUBTYPE_PCM)) {
            tag = FORMAT_PCM;
        } else if (IsEqualGUID(extensible.SubFormat, SUBTYPE_IEEE_FLOAT)) {
            tag = FORMAT_IEEE_FLOAT;
        } else {
            return std::nullopt;
        }
        // Zero leaves the container size in place as the number of valid bits. The value matters
        // only for 32-bit PCM, the one case below that looks at it.
        if (extensible.Samples.wValidBitsPerSample != 0) {
            valid_bits = extensible.Samples.wValidBitsPerSample;
        }
    }
    if (tag == FORMAT_IEEE_FLOAT) {
        switch (format.wBitsPerSample) {
            case 32:
                return SampleEncoding::F32;
            case 64:
                return SampleEncoding::F64;
            default:
                return std::nullopt;
        }
    }
    if (tag != FORMAT_PCM) {
        return std::nullopt;
    }
    switch (format.wBitsPerSample) {
        case 8:
            return SampleEncoding::U8;
        case 16:
            return SampleEncoding::I16;
        case 32:
            // 24 valid bits in a 32-bit word stand at its top: full-scale 32-bit samples
            // are right for them as well.
            return valid_bits == 24 || valid_bits == 32 ? std::optional(SampleEncoding::I32)
                                                        : std::nullopt;
        default:
            return std::nullopt;  // packed 24-bit and anything rarer
    }
}

// The extensible format for a config, or nothing for an encoding WASAPI does not carry.
std::optional<WAVEFORMATEXTENSIBLE> wave_format_of(std::uint16_t channels, std::uint32_t rate,
                                                   SampleEncoding encoding) {
    WORD bits = 0;
    GUID subtype = SUBTYPE_PCM;
    switch (encoding) {
        case SampleEncoding::U8:
            bits = 8;
            break;
        case SampleEncoding::I16:
            bits = 16;
            break;
        case SampleEncoding::I32:
            bits = 32;
            break;
        case SampleEncoding::F32:
            bits = 32;
            subtype = SUBTYPE_IEEE_FLOAT;
            break;
        case SampleEncoding::F64:
            bits = 64;
            subtype = SUBTYPE_IEEE_FLOAT;
            break;
        default:
            return std::nullopt;
    }
    // Either zero would give a format with an empty frame or no data rate, so it counts as not
    // expressible.
    if (channels == 0 || rate == 0) {
        return std::nullopt;
    }
    // Stereo I16 at 48000 gives frames of 2 * 16 / 8 = 4 bytes, 192000 bytes a second and the mask
    // (1 << 2) - 1 = 3. From 32 channels on the mask is all ones, because shifting a 32-bit value
    // by 32 or more is undefined.
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = FORMAT_EXTENSIBLE;
    format.Format.nChannels = channels;
    format.Format.nSamplesPerSec = rate;
    format.Format.wBitsPerSample = bits;
    format.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.Format.nAvgBytesPerSec = rate * format.Format.nBlockAlign;
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.Samples.wValidBitsPerSample = bits;
    // The first channels in the system's speaker order (front left, front right, ...).
    format.dwChannelMask = channels >= 32 ? 0xFFFFFFFFU : (1U << channels) - 1;
    format.SubFormat = subtype;
    return format;
}

// Holds the device reference that find obtained; it is released when the caller's local Endpoint
// goes out of scope.
struct Endpoint {
    ComPtr<IMMDevice> device;
};

// One output stream with its thread. build prepares the client and starts the thread, which then
// sleeps; start sets the engine going, whose signals wake the thread to fill the buffer; stop ends
// the thread and frees everything. The fields the thread reads are written before it starts and
// cleared after it is joined, apart from render_, which it clears itself, and faulted_, which is
// atomic. That is why no lock is needed.
class WasapiStream final : public OutputStream {
  public:
    WasapiStream(RenderCallback render, StreamErrorCallback on_error)
        : render_(std::move(render)), on_error_(std::move(on_error)) {}
    ~WasapiStream() override { stop(); }

    // Each step depends on the one before: the client must be initialised before it takes an event
    // handle, tells its buffer size or gives out the render service. A failure returns at once and
    // leaves what was acquired to stop, which copes with a half-built stream.
    Result<void, DeviceError> build(IMMDevice& device, const OutputConfig& config) {
        HRESULT result =
            device.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client_.out_void());
        if (FAILED(result)) {
            return fail(error_from(result));
        }
        auto format = stream_format(config);
        if (!format) {
            return fail(DeviceError{DeviceErrorKind::StreamConfigNotSupported, {}});
        }
        // Taken from the format really used, which may be the device's mix format. Stereo F32
        // gives 8 bytes, so 480 frames fill 3840 bytes.
        frame_bytes_ = format->Format.nBlockAlign;
        const auto duration = static_cast<REFERENCE_TIME>(requested_buffer_duration_100ns(config));
        result = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                     duration, 0, &format->Format, nullptr);
        if (FAILED(result)) {
            return fail(error_from(result));
        }
        // Both events reset themselves when a wait takes them and start unsignalled, so one signal
        // gives one pass of the thread's loop.
        device_ready_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        stop_requested_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (device_ready_ == nullptr || stop_requested_ == nullptr) {
            return fail(DeviceError::backend(system_error_text(GetLastError())));
        }
        // A client initialised with the event callback flag cannot be started until it has its
        // event handle.
        result = client_->SetEventHandle(device_ready_);
        if (SUCCEEDED(result)) {
            result = client_->GetBufferSize(&buffer_frames_);
        }
        if (SUCCEEDED(result)) {
            result = client_->GetService(__uuidof(IAudioRenderClient), render_client_.out_void());
        }
        if (FAILED(result)) {
            return fail(error_from(result));
        }
        // Last on purpose: the thread reads the handles, the buffer size and the render client
        // without a lock, so all of them must be set by now. Until start, nothing signals
        // device_ready_ and the thread just waits.
        thread_ = std::thread([this] { run_output_thread(); });
        return {};
    }

    // Refused before a successful build, after stop and after a fault. In the last case the output
    // thread has ended and nobody would fill the buffer.
    Result<void, DeviceError> start() override {
        if (!client_.get() || faulted_) {
            return fail(DeviceError::not_available());
        }
        const HRESULT result = client_->Start();
        if (FAILED(result)) {
            return fail(error_from(result));
        }
        started_ = true;
        return {};
    }

    // Joins the thread, stops the client, releases the interfaces, then closes the events. The
    // thread uses all of these, so none may go before the join. A second call finds nothing left
    // to do, which lets the destructor call it again. It must not be called from the render or
    // error callback, as those run on the output thread and a thread cannot join itself.
    void stop() override {
        if (thread_.joinable()) {
            // The signal stays set until a wait takes it, so it is not lost when the thread is in
            // the middle of a fill. If the thread has already ended after a fault, the join
            // returns at once.
            SetEvent(stop_requested_);
            thread_.join();
        }
        if (started_) {
            client_->Stop();
            started_ = false;
        }
        render_client_.reset();
        client_.reset();
        for (HANDLE* event : {&device_ready_, &stop_requested_}) {
            if (*event != nullptr) {
                CloseHandle(*event);
                *event = nullptr;
            }
        }
        // The thread clears render_ when it ends; this covers a build that failed before there was
        // a thread.
        render_ = nullptr;
        on_error_ = nullptr;
    }

  private:
    // The device's mix format itself when the config is that format (it keeps the device's
    // speaker mask and valid bits), otherwise a format made from the config.
    std::optional<WAVEFORMATEXTENSIBLE> stream_format(const OutputConfig& config) {
        WAVEFORMATEX* mix = nullptr;
        if (SUCCEEDED(client_->GetMixFormat(&mix)) && mix != nullptr) {
            const CoTaskPtr<WAVEFORMATEX> owned(mix);
            if (mix->nChannels == config.channels && mix->nSamplesPerSec == config.sample_rate &&
                encoding_of(*mix) == config.encoding) {
                WAVEFORMATEXTENSIBLE format{};
                // A plain WAVEFORMATEX with cbSize 0 copies 18 bytes and leaves the rest zero; an
                // extensible one copies 18 + 22 = 40, the whole structure. The limit in the next
                // line keeps a longer mix format from writing past it.
                const std::size_t size = sizeof(WAVEFORMATEX) + mix->cbSize;
                std::memcpy(&format, mix, std::min(size, sizeof format));
                return format;
            }
        }
        // Also reached when the mix format cannot be read: the config alone is enough to build a
        // format, and Initialize then decides whether the device takes it.
        return wave_format_of(config.channels, config.sample_rate, config.encoding);
    }

    void run_output_thread() {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // The order matters: when several events are signalled, the wait reports the lowest index,
        // so a stop request wins over a device that keeps asking for data.
        const std::array<HANDLE, 2> events = {stop_requested_, device_ready_};
        for (;;) {
            const DWORD woken = WaitForMultipleObjects(static_cast<DWORD>(events.size()),
                                                       events.data(), FALSE, INFINITE);
            if (woken == WAIT_OBJECT_0) {
                break;  // stop
            }
            if (woken != WAIT_OBJECT_0 + 1) {
                report_fault(DeviceError::backend(system_error_text(GetLastError())));
                break;
            }
            // A failed fill ends the loop for good; the stream does not recover, and the
            // interfaces stay allocated until stop is called.
            if (const HRESULT result = fill_free_space(); FAILED(result)) {
                report_fault(fault_from(result));
                break;
            }
        }
        // The mixer the render callback owns ends with this thread.
        render_ = nullptr;
        // Only a successful CoInitializeEx, S_FALSE included, may be balanced. Undoing a failed
        // one would take away an initialisation that belongs to someone else.
        if (SUCCEEDED(com)) {
            CoUninitialize();
        }
    }

    // Exactly the part of the device buffer that has played is filled again.
    HRESULT fill_free_space() {
        // Frames that are written but not yet played.
        UINT32 padding = 0;
        HRESULT result = client_->GetCurrentPadding(&padding);
        if (FAILED(result)) {
            return result;
        }
        // With a buffer of 1056 frames and 480 still waiting, 576 are asked for. The min keeps the
        // unsigned subtraction from wrapping round to a huge count.
        const UINT32 frames = buffer_frames_ - std::min(padding, buffer_frames_);
        if (frames == 0) {
            return S_OK;
        }
        // From a successful GetBuffer to ReleaseBuffer the engine's memory is on loan, and both
        // calls must name the same number of frames.
        BYTE* data = nullptr;
        result = render_client_->GetBuffer(frames, &data);
        if (FAILED(result)) {
            return result;
        }
        // The callback gets raw bytes and must fill the whole span in the stream's encoding, since
        // all the frames are released as sound. It runs on the output thread, so time spent here
        // comes out of what is left in the buffer.
        render_(std::span<std::byte>(reinterpret_cast<std::byte*>(data),
                                     std::size_t{frames} * frame_bytes_));
        return render_client_->ReleaseBuffer(frames, 0);
    }

    void report_fault(const DeviceError& fault) {
        // Set before the callback runs, so that a start made in answer to the report is already
        // refused.
        faulted_ = true;
        if (on_error_) {
            on_error_(fault);
        }
    }

    RenderCallback render_;
    StreamErrorCallback on_error_;
    ComPtr<IAudioClient> client_;
    ComPtr<IAudioRenderClient> render_client_;
    HANDLE device_ready_ = nullptr;
    HANDLE stop_requested_ = nullptr;
    // The size the engine granted, which may differ from the duration asked for in build.
    UINT32 buffer_frames_ = 0;
    std::size_t frame_bytes_ = 1;
    std::thread thread_;
    // Keeps stop from calling Stop on a client that was never started, or on none at all.
    bool started_ = false;
    // Written by the output thread and read by start on the caller's thread, hence atomic. It is
    // never set back, so a faulted stream has to be replaced by a new one.
    std::atomic<bool> faulted_{false};
};

// Answers device queries through one enumerator and builds streams. Devices are passed around as
// ids only: each query looks the endpoint up afresh with find, so a device unplugged in the
// meantime shows up as an error of that call.
class WasapiHost final : public AudioHost {
  public:
    WasapiHost() {
        use_com_on_this_thread();
        // A constructor has no way to return the failure, so it is kept, and each method checks
        // it, directly or through find, before touching the enumerator.
        enumerator_result_ =
            CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                             __uuidof(IMMDeviceEnumerator), enumerator_.out_void());
    }

    // Empty covers both a system without a default endpoint and a failed query; the caller cannot
    // tell them apart.
    std::optional<AudioDevice> default_output_device() override {
        if (FAILED(enumerator_result_)) {
            return std::nullopt;
        }
        ComPtr<IMMDevice> device;
        if (FAILED(enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, device.out()))) {
            return std::nullopt;
        }
        return id_of(*device.get());
    }

    Result<std::vector<AudioDevice>, DeviceError> output_devices() override {
        if (FAILED(enumerator_result_)) {
            return fail(error_from(enumerator_result_));
        }
        ComPtr<IMMDeviceCollection> collection;
        HRESULT result =
            enumerator_->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.out());
        UINT count = 0;
        if (SUCCEEDED(result)) {
            result = collection->GetCount(&count);
        }
        if (FAILED(result)) {
            return fail(
                DeviceError::backend(system_error_text(static_cast<std::uint32_t>(result))));
        }
        std::vector<AudioDevice> devices;
        for (UINT i = 0; i < count; ++i) {
            ComPtr<IMMDevice> device;
            // An endpoint that vanishes between the count and this call, or has no readable id, is
            // left out, so the list can be shorter than count.
            if (SUCCEEDED(collection->Item(i, device.out()))) {
                if (auto id = id_of(*device.get())) {
                    devices.push_back(std::move(*id));
                }
            }
        }
        return devices;
    }

    Result<DeviceDescription, DeviceError> describe(const AudioDevice& device) override {
        const Endpoint endpoint = TRY(find(device));
        ComPtr<IPropertyStore> properties;
        HRESULT result = endpoint.device->OpenPropertyStore(STGM_READ, properties.out());
        if (FAILED(result)) {
            return fail(error_from(result));
        }
        PROPVARIANT value;
        PropVariantInit(&value);
        result = properties->GetValue(DEVICE_INTERFACE_FRIENDLY_NAME, &value);
        if (FAILED(result)) {
            return fail(error_from(result));
        }
        DeviceDescription description;
        // A device without this property yields another variant type. adapter_name then stays
        // unset, and AudioOutput::open_default passes over such a device.
        if (value.vt == VT_LPWSTR && value.pwszVal != nullptr) {
            description.adapter_name =
                utf8_from_utf16(reinterpret_cast<const char16_t*>(value.pwszVal));
        }
        // Frees the string inside the variant, so it has to come after the conversion to UTF-8.
        PropVariantClear(&value);
        return description;
    }

    Result<DeviceFormat, DeviceError> default_format(const AudioDevice& device) override {
        const ComPtr<IAudioClient> client = TRY(activate(device));
        WAVEFORMATEX* mix = nullptr;
        const HRESULT result = client->GetMixFormat(&mix);
        if (FAILED(result) || mix == nullptr) {
            return fail(error_from(result));
        }
        const CoTaskPtr<WAVEFORMATEX> owned(mix);
        // The encoding is empty when encoding_of cannot express the mix format, for example packed
        // 24-bit. That is no error here; AudioOutput::open_stream turns it down later.
        return DeviceFormat{mix->nChannels, mix->nSamplesPerSec, encoding_of(*mix)};
    }

    // What the engine accepts in shared mode: the mix format's channel count, stereo and
    // mono, at the usual rates, in the encodings the mixer writes.
    Result<std::vector<FormatRange>, DeviceError> supported_formats(
        const AudioDevice& device) override {
        const ComPtr<IAudioClient> client = TRY(activate(device));
        WAVEFORMATEX* mix = nullptr;
        HRESULT result = client->GetMixFormat(&mix);
        if (FAILED(result) || mix == nullptr) {
            return fail(error_from(result));
        }
        const CoTaskPtr<WAVEFORMATEX> owned_mix(mix);
        // The device's own rate comes first and is not probed twice: at 48000 the list is 48000,
        // 44100, 88200 and so on, nine rates in all. A mix rate outside PROBED_RATES makes it ten.
        std::vector<std::uint32_t> rates{mix->nSamplesPerSec};
        for (const std::uint32_t rate : PROBED_RATES) {
            if (rate != mix->nSamplesPerSec) {
                rates.push_back(rate);
            }
        }
        std::vector<FormatRange> ranges;
        for (const std::uint16_t channels : converted_channel_counts(mix->nChannels)) {
            for (const SampleEncoding encoding : PROBED_ENCODINGS) {
                for (const std::uint32_t rate : rates) {
                    auto format = wave_format_of(channels, rate, encoding);
                    WAVEFORMATEX* closest = nullptr;
                    result = client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &format->Format,
                                                       &closest);
                    // The system may allocate a suggestion on any pass of the loop, so it is freed
                    // each time; CoTaskMemFree accepts null.
                    CoTaskMemFree(closest);
                    // S_FALSE means that only a similar format would do, and SUCCEEDED would let
                    // it through, hence the exact comparison. Each accepted rate becomes a range
                    // of its own, with equal ends. Other refusals just leave the format out, but a
                    // lost device ends the probing.
                    if (result == S_OK) {
                        ranges.push_back({channels, rate, rate, encoding});
                    } else if (result == AUDCLNT_E_DEVICE_INVALIDATED) {
                        return fail(error_from(result));
                    }
                }
            }
        }
        return ranges;
    }

    Result<std::unique_ptr<OutputStream>, DeviceError> build_stream(
        const AudioDevice& device, const OutputConfig& config, StreamCallbacks callbacks) override {
        // The endpoint is needed only while building; the stream keeps its own references to the
        // client, so it outlives both this local and the host.
        const Endpoint endpoint = TRY(find(device));
        auto stream = std::make_unique<WasapiStream>(std::move(callbacks.render),
                                                     std::move(callbacks.on_error));
        // A stream that fails to build is stopped by its destructor.
        TRY(stream->build(*endpoint.device.get(), config));
        return std::unique_ptr<OutputStream>(std::move(stream));
    }

  private:
    // The id is the key that find later hands back to the system. It is converted to UTF-8 here
    // and to UTF-16 there, and must not be altered in between.
    static std::optional<AudioDevice> id_of(IMMDevice& device) {
        LPWSTR id = nullptr;
        if (FAILED(device.GetId(&id)) || id == nullptr) {
            return std::nullopt;
        }
        const CoTaskPtr<wchar_t> owned(id);
        return AudioDevice{utf8_from_utf16(reinterpret_cast<const char16_t*>(id))};
    }

    Result<Endpoint, DeviceError> find(const AudioDevice& device) {
        if (FAILED(enumerator_result_)) {
            return fail(error_from(enumerator_result_));
        }
        const std::u16string id = utf16_from_utf8(device.id);
        Endpoint endpoint;
        // The cast is sound because wchar_t is 16 bits wide on Windows, the same as char16_t.
        const HRESULT result = enumerator_->GetDevice(reinterpret_cast<const wchar_t*>(id.c_str()),
                                                      endpoint.device.out());
        if (FAILED(result)) {
            return fail(error_from(result));
        }
        return endpoint;
    }

    // Gives a client for queries only. It is never initialised, so asking a device for its formats
    // opens no stream on it.
    Result<ComPtr<IAudioClient>, DeviceError> activate(const AudioDevice& device) {
        const Endpoint endpoint = TRY(find(device));
        ComPtr<IAudioClient> client;
        const HRESULT result = endpoint.device->Activate(__uuidof(IAudioClient), CLSCTX_ALL,
                                                         nullptr, client.out_void());
        if (FAILED(result)) {
            return fail(error_from(result));
        }
        return client;
    }

    HRESULT enumerator_result_ = E_FAIL;
    ComPtr<IMMDeviceEnumerator> enumerator_;
};

}  // namespace

// Initialises COM on the calling thread. It does not report failure: a host whose enumerator could
// not be created answers each query with an error or with no device.
std::unique_ptr<AudioHost> make_platform_audio_host() {
    return std::make_unique<WasapiHost>();
}
