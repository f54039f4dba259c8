// The device layer on WASAPI. Devices are the system's active render endpoints; every
// stream is a shared-mode, event-driven stream with an output thread of its own
// (stream.cpp).
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "audio/audio_host.hpp"
#include "audio/wasapi/com_ptr.hpp"
#include "audio/wasapi/format.hpp"
#include "audio/wasapi/stream.hpp"
#include "base/system_error_text.hpp"
#include "base/wide_text.hpp"

namespace {

// The values are the system's own; spelt out here so that no GUID needs defining by a
// header trick.
constexpr PROPERTYKEY DEVICE_INTERFACE_FRIENDLY_NAME = {
    {0x026e516e, 0xb814, 0x414b, {0x83, 0xcd, 0x85, 0x6d, 0x6f, 0xef, 0x48, 0x22}}, 2};

// Rates offered to IsFormatSupported when listing what a device accepts.
constexpr std::array<std::uint32_t, 9> PROBED_RATES = {44'100,  48'000, 88'200, 96'000, 176'400,
                                                       192'000, 32'000, 22'050, 16'000};
// The order here is the order in which supported_formats lists encodings for a channel count.
// wave_format_of has a case for each of them; F64, which it could also make, is not probed.
constexpr std::array<SampleEncoding, 4> PROBED_ENCODINGS = {
    SampleEncoding::F32, SampleEncoding::I32, SampleEncoding::I16, SampleEncoding::U8};

// COM on the calling thread, for as long as the thread lives: the main thread makes every
// device query and builds the streams, which their output threads then use (all of them
// in the multithreaded apartment).
void use_com_on_this_thread() {
    // One flag per thread, so a second host made on the same thread skips the call. It is set
    // whatever CoInitializeEx returns, so the call is not repeated after a failure.
    thread_local bool initialised = false;
    if (!initialised) {
        // Already initialised otherwise (RPC_E_CHANGED_MODE) works as well.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        initialised = true;
    }
}

struct Endpoint {
    ComPtr<IMMDevice> device;
};

// Keeps no device state between calls: a device is known by its id alone, and each query about one
// looks its endpoint up afresh through find. A failure to create the enumerator does not stop
// construction; its result is kept, and later calls check it before touching enumerator_.
class WasapiHost final : public AudioHost {
  public:
    WasapiHost() {
        // Must come before CoCreateInstance, which needs COM initialised on the calling thread.
        use_com_on_this_thread();
        enumerator_result_ =
            CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                             __uuidof(IMMDeviceEnumerator), enumerator_.out_void());
    }

    std::optional<AudioDevice> default_output_device() override {
        if (FAILED(enumerator_result_)) {
            return std::nullopt;
        }
        ComPtr<IMMDevice> device;
        // Having no endpoint and any other failure look the same to the caller: an empty result,
        // with the HRESULT dropped.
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
        // After a failed enumeration the collection is still null, so GetCount runs only on
        // success, and one check below covers both calls.
        if (SUCCEEDED(result)) {
            result = collection->GetCount(&count);
        }
        if (FAILED(result)) {
            // Reported as a backend fault with the system's text whatever the code, without the
            // sorting into kinds that error_from does.
            return fail(
                DeviceError::backend(system_error_text(static_cast<std::uint32_t>(result))));
        }
        std::vector<AudioDevice> devices;
        for (UINT i = 0; i < count; ++i) {
            ComPtr<IMMDevice> device;
            // An endpoint that cannot be fetched or gives no id is left out, and the rest are
            // still listed. With no active endpoints the list is empty, which is not an error.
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
        // GetValue also succeeds for a property the device does not have, leaving the type
        // VT_EMPTY, so the type is checked before the string is read. Otherwise adapter_name keeps
        // its default.
        if (value.vt == VT_LPWSTR && value.pwszVal != nullptr) {
            description.adapter_name =
                utf8_from_utf16(reinterpret_cast<const char16_t*>(value.pwszVal));
        }
        // Frees the string that pwszVal points to, so it has to follow the conversion.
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
        // The encoding may be empty while channels and rate are still given: a packed 24-bit mix
        // format, for example, has none.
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
        // The mix rate goes first and is skipped in the loop, so no rate is probed twice: a 48,000
        // Hz mix gives 9 rates, a 384,000 Hz mix gives 10.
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
                    // For a near miss the call returns S_FALSE and allocates a suggested format,
                    // which is freed on every round; CoTaskMemFree accepts null.
                    CoTaskMemFree(closest);
                    // S_FALSE counts as a success code, so SUCCEEDED would also let in formats
                    // that were only close. Each accepted rate becomes a range whose two ends are
                    // equal. Other failures just leave the combination out, but a lost device ends
                    // the whole query.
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
        const AudioDevice& device, const OutputConfig& config,
        std::unique_ptr<StreamFeed> feed) override {
        // Holds the device until the build returns; the stream activates an audio client of its
        // own from it.
        const Endpoint endpoint = TRY(find(device));
        // WASAPI cannot rewrite what was submitted: the stream never places.
        return build_wasapi_stream(*endpoint.device.get(), config, std::move(feed));
    }

  private:
    // The id is stored as UTF-8, and find turns it back into UTF-16 to open the same endpoint.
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
        // An id the system no longer knows fails here, and error_from turns "not found" into
        // not_available. The cast is sound because wchar_t is 16 bits wide on Windows.
        const HRESULT result = enumerator_->GetDevice(reinterpret_cast<const wchar_t*>(id.c_str()),
                                                      endpoint.device.out());
        if (FAILED(result)) {
            return fail(error_from(result));
        }
        return endpoint;
    }

    // Gives a new client on each call, never initialised, which is enough for GetMixFormat and
    // IsFormatSupported. The client holds its own reference, so it outlives the endpoint released
    // on return.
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

    // Guards enumerator_, which may be used only when this is a success code.
    HRESULT enumerator_result_ = E_FAIL;
    ComPtr<IMMDeviceEnumerator> enumerator_;
};

}  // namespace

// Returns a host even when the enumerator could not be created; the failure then shows in the
// host's calls. The calling thread has COM initialised as a side effect.
std::unique_ptr<AudioHost> make_platform_audio_host() {
    return std::make_unique<WasapiHost>();
}
