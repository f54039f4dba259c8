// The WASAPI output stream and its output thread.
#include "audio/wasapi/stream.hpp"

#include <audioclient.h>
#include <avrt.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "audio/stream_rest.hpp"
#include "audio/wasapi/com_ptr.hpp"
#include "audio/wasapi/format.hpp"
#include "base/system_error_text.hpp"

namespace {

constexpr std::uint64_t UNITS_PER_SECOND = 10'000'000;  // REFERENCE_TIME counts 100 ns
// The shared-mode period when the engine will not say: Windows' own default.
constexpr REFERENCE_TIME USUAL_PERIOD = 100'000;
// How often a resting stream asks whether its device is still there: a stopped stream is
// not woken by the engine, so this is how a device lost while resting is told.
constexpr DWORD REST_WATCH_MS = 2'000;

// The format a stream is initialised with, and whether it is the engine's mix format.
struct StreamFormat {
    WAVEFORMATEXTENSIBLE format{};
    bool is_mix = false;
};

class WasapiStream final : public OutputStream {
  public:
    WasapiStream(std::unique_ptr<StreamFeed> feed, ThreadClassCalls thread_class,
                 const OutputConfig& config)
        : feed_(std::move(feed)), thread_class_(thread_class), rest_(config) {}
    ~WasapiStream() override { stop(); }

    Result<void, DeviceError> build(IMMDevice& device, const OutputConfig& config) {
        TRY(activate(device));
        auto format = stream_format(config);
        if (!format) {
            return fail(DeviceError{DeviceErrorKind::StreamConfigNotSupported, {}});
        }
        frame_bytes_ = format->format.Format.nBlockAlign;
        std::uint32_t period_frames = 0;
        if (format->is_mix) {
            period_frames = TRY(initialise_at_shortest_period(device, format->format));
        }
        if (period_frames == 0) {
            const auto duration =
                static_cast<REFERENCE_TIME>(requested_buffer_duration_100ns(config));
            const HRESULT result =
                client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                    duration, 0, &format->format.Format, nullptr);
            if (FAILED(result)) {
                return fail(error_from(result));
            }
            period_frames = default_period_frames(config.sample_rate);
        }
        device_ready_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        stop_requested_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        voice_added_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (device_ready_ == nullptr || stop_requested_ == nullptr || voice_added_ == nullptr) {
            return fail(DeviceError::backend(system_error_text(GetLastError())));
        }
        HRESULT result = client_->SetEventHandle(device_ready_);
        if (SUCCEEDED(result)) {
            result = client_->GetBufferSize(&buffer_frames_);
        }
        if (SUCCEEDED(result)) {
            result = client_->GetService(__uuidof(IAudioRenderClient), render_client_.out_void());
        }
        if (FAILED(result)) {
            return fail(error_from(result));
        }
        target_frames_ = std::min(buffer_frames_, QUEUED_PERIODS * period_frames);
        thread_ = std::thread([this] { run_output_thread(); });
        return {};
    }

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

    void stop() override {
        if (thread_.joinable()) {
            SetEvent(stop_requested_);
            thread_.join();
        }
        if (started_) {
            client_->Stop();
            started_ = false;
        }
        render_client_.reset();
        client_.reset();
        for (HANDLE* event : {&device_ready_, &stop_requested_, &voice_added_}) {
            if (*event != nullptr) {
                CloseHandle(*event);
                *event = nullptr;
            }
        }
        feed_.reset();
    }

    // A resting output thread wakes; one that plays takes the voice at its next top-up.
    void voice_waiting() override {
        if (voice_added_ != nullptr) {
            SetEvent(voice_added_);
        }
    }

  private:
    Result<void, DeviceError> activate(IMMDevice& device) {
        const HRESULT result =
            device.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client_.out_void());
        if (FAILED(result)) {
            return fail(error_from(result));
        }
        return {};
    }

    // The device's mix format itself when the config is that format (it keeps the device's
    // speaker mask and valid bits), otherwise a format made from the config.
    std::optional<StreamFormat> stream_format(const OutputConfig& config) {
        WAVEFORMATEX* mix = nullptr;
        if (SUCCEEDED(client_->GetMixFormat(&mix)) && mix != nullptr) {
            const CoTaskPtr<WAVEFORMATEX> owned(mix);
            if (mix->nChannels == config.channels && mix->nSamplesPerSec == config.sample_rate &&
                encoding_of(*mix) == config.encoding) {
                StreamFormat format{{}, true};
                const std::size_t size = sizeof(WAVEFORMATEX) + mix->cbSize;
                std::memcpy(&format.format, mix, std::min(size, sizeof format.format));
                return format;
            }
        }
        const auto made = wave_format_of(config.channels, config.sample_rate, config.encoding);
        if (!made) {
            return std::nullopt;
        }
        return StreamFormat{*made, false};
    }

    // The stream initialised at the engine's shortest period, which is the result in
    // frames; 0 leaves the client uninitialised, for Initialize. Only a period shorter than
    // the default is worth it: this way the engine, not the requested duration, sizes the
    // buffer.
    Result<std::uint32_t, DeviceError> initialise_at_shortest_period(
        IMMDevice& device, const WAVEFORMATEXTENSIBLE& format) {
        ComPtr<IAudioClient3> client3;
        if (FAILED(client_->QueryInterface(__uuidof(IAudioClient3), client3.out_void()))) {
            return 0U;
        }
        UINT32 default_period = 0;
        UINT32 fundamental_period = 0;
        UINT32 shortest = 0;
        UINT32 longest = 0;
        if (FAILED(client3->GetSharedModeEnginePeriod(&format.Format, &default_period,
                                                      &fundamental_period, &shortest, &longest)) ||
            shortest == 0 || shortest >= default_period) {
            return 0U;
        }
        if (SUCCEEDED(client3->InitializeSharedAudioStream(AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                                           shortest, &format.Format, nullptr))) {
            return std::uint32_t{shortest};
        }
        // Refused (another stream may hold the engine at a period of its own): Initialize
        // wants a client that has never been initialised.
        client3.reset();
        TRY(activate(device));
        return 0U;
    }

    // The engine's default period in frames, rounded up.
    std::uint32_t default_period_frames(std::uint32_t rate) {
        REFERENCE_TIME period = 0;
        REFERENCE_TIME shortest = 0;
        if (FAILED(client_->GetDevicePeriod(&period, &shortest)) || period <= 0) {
            period = USUAL_PERIOD;
        }
        const std::uint64_t frames =
            (static_cast<std::uint64_t>(period) * rate + UNITS_PER_SECOND - 1) / UNITS_PER_SECOND;
        return static_cast<std::uint32_t>(std::max<std::uint64_t>(frames, 1));
    }

    void run_output_thread() {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Failing that, the thread plays on at its ordinary priority.
        HANDLE task = nullptr;
        if (thread_class_.take != nullptr) {
            DWORD task_index = 0;
            task = thread_class_.take(L"Pro Audio", &task_index);
        }
        for (;;) {
            const HRESULT result = rest_.resting() ? wait_resting() : wait_playing();
            if (result == S_FALSE) {
                break;  // stop
            }
            if (FAILED(result)) {
                report_fault(fault_from(result));
                break;
            }
        }
        // The mixer the feed owns ends with this thread.
        feed_.reset();
        if (task != nullptr && thread_class_.give_back != nullptr) {
            thread_class_.give_back(task);
        }
        if (SUCCEEDED(com)) {
            CoUninitialize();
        }
    }

    // Waits for the engine, tops the queue up, and rests the stream once the feed has been
    // silent for the pause. S_FALSE on the stop.
    HRESULT wait_playing() {
        const std::array<HANDLE, 3> events = {stop_requested_, device_ready_, voice_added_};
        const DWORD woken = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(),
                                                   FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0) {
            return S_FALSE;
        }
        if (woken == WAIT_OBJECT_0 + 2) {
            return S_OK;  // the voice starts at the engine's next request
        }
        if (woken != WAIT_OBJECT_0 + 1) {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        if (const HRESULT result = top_up(); FAILED(result)) {
            return result;
        }
        if (!rest_.due(*feed_)) {
            return S_OK;
        }
        // Stopped, the engine asks for nothing; what it still holds is silence, flushed, so
        // that the next hit is the first thing it plays.
        HRESULT result = client_->Stop();
        if (SUCCEEDED(result)) {
            result = client_->Reset();
        }
        if (FAILED(result)) {
            return result;
        }
        // A voice signalled before this point is one the feed already counts.
        WaitForSingleObject(voice_added_, 0);
        return rest_.keep_resting(*feed_) ? S_OK : wake();
    }

    // Waits for the next voice, asking now and then whether the device is still there.
    // S_FALSE on the stop.
    HRESULT wait_resting() {
        const std::array<HANDLE, 2> events = {stop_requested_, voice_added_};
        const DWORD woken = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(),
                                                   FALSE, REST_WATCH_MS);
        if (woken == WAIT_OBJECT_0) {
            return S_FALSE;
        }
        if (woken == WAIT_TIMEOUT) {
            UINT32 padding = 0;
            return client_->GetCurrentPadding(&padding);
        }
        if (woken != WAIT_OBJECT_0 + 1) {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        rest_.wake();
        return wake();
    }

    // The flushed queue is filled from the voice on, then the engine started.
    HRESULT wake() {
        if (const HRESULT result = top_up(); FAILED(result)) {
            return result;
        }
        return client_->Start();
    }

    // The queued sound is topped up to the target, never beyond it.
    HRESULT top_up() {
        UINT32 padding = 0;
        HRESULT result = client_->GetCurrentPadding(&padding);
        if (FAILED(result)) {
            return result;
        }
        const UINT32 frames = target_frames_ - std::min(padding, target_frames_);
        if (frames == 0) {
            return S_OK;
        }
        BYTE* data = nullptr;
        result = render_client_->GetBuffer(frames, &data);
        if (FAILED(result)) {
            return result;
        }
        feed_->render(std::span<std::byte>(reinterpret_cast<std::byte*>(data),
                                           std::size_t{frames} * frame_bytes_),
                      std::nullopt);
        return render_client_->ReleaseBuffer(frames, 0);
    }

    void report_fault(const DeviceError& fault) {
        faulted_ = true;
        if (feed_) {
            feed_->fail(fault);
        }
    }

    std::unique_ptr<StreamFeed> feed_;
    ThreadClassCalls thread_class_;
    ComPtr<IAudioClient> client_;
    ComPtr<IAudioRenderClient> render_client_;
    StreamRest rest_;
    HANDLE device_ready_ = nullptr;
    HANDLE stop_requested_ = nullptr;
    HANDLE voice_added_ = nullptr;
    UINT32 buffer_frames_ = 0;
    UINT32 target_frames_ = 0;
    std::size_t frame_bytes_ = 1;
    std::thread thread_;
    bool started_ = false;
    std::atomic<bool> faulted_{false};
};

}  // namespace

ThreadClassCalls system_thread_class_calls() {
    return {&AvSetMmThreadCharacteristicsW, &AvRevertMmThreadCharacteristics};
}

Result<std::unique_ptr<OutputStream>, DeviceError> build_wasapi_stream(
    IMMDevice& device, const OutputConfig& config, std::unique_ptr<StreamFeed> feed,
    ThreadClassCalls thread_class) {
    auto stream = std::make_unique<WasapiStream>(std::move(feed), thread_class, config);
    // A stream that fails to build is stopped by its destructor.
    TRY(stream->build(device, config));
    return std::unique_ptr<OutputStream>(std::move(stream));
}
