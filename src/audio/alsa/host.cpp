// The device layer on ALSA, for systems where no sound server runs. Devices are ALSA's
// PCM names: "default" and the output PCMs its name hints list. Each stream has its own
// output thread (stream.hpp).
#include "audio/alsa/host.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "audio/alsa/library.hpp"
#include "audio/alsa/pcm.hpp"
#include "audio/alsa/quiet_guards.hpp"
#include "audio/alsa/stream.hpp"

namespace {

constexpr const char* DEFAULT_PCM = "default";
// A device whose configuration space is open-ended (a converting plugin takes up to 10,000
// channels at any rate) is offered no further than real hardware goes.
constexpr unsigned MAX_OFFERED_CHANNELS = 32;
constexpr unsigned MAX_OFFERED_RATE = 384'000;
constexpr unsigned PREFERRED_CHANNELS = 2;
constexpr unsigned PREFERRED_RATE = 48'000;

// The encodings in the order a default format takes them: the preferred ones first, then
// the rest. 64-bit integers have no ALSA format.
constexpr std::array<SampleEncoding, 3> OTHER_ENCODINGS = {SampleEncoding::I8, SampleEncoding::U8,
                                                           SampleEncoding::F64};
constexpr auto ENCODING_ORDER = [] {
    std::array<SampleEncoding, PREFERRED_ENCODINGS.size() + OTHER_ENCODINGS.size()> order{};
    std::copy(OTHER_ENCODINGS.begin(), OTHER_ENCODINGS.end(),
              std::copy(PREFERRED_ENCODINGS.begin(), PREFERRED_ENCODINGS.end(), order.begin()));
    return order;
}();

// The card's name from a PCM name such as "hw:CARD=PCH,DEV=0"; a PCM without a card (a
// plugin such as "null" or "pulse") goes by its own name.
std::string adapter_name_of(const AlsaLibrary& alsa, const std::string& pcm_name) {
    const std::size_t card_at = pcm_name.find("CARD=");
    if (card_at == std::string::npos) {
        return pcm_name.substr(0, pcm_name.find(':'));
    }
    const std::size_t start = card_at + 5;
    std::string card_id = pcm_name.substr(start, pcm_name.find(',', start) - start);
    const int index = alsa.snd_card_get_index(card_id.c_str());
    char* name = nullptr;
    if (index >= 0 && alsa.snd_card_get_name(index, &name) >= 0 && name != nullptr) {
        std::string card_name(name);
        std::free(name);  // NOLINT(cppcoreguidelines-no-malloc): the library's allocation
        return card_name;
    }
    return card_id;
}

class AlsaAudioHost final : public AudioHost {
  public:
    // Without the library there is no device: none listed, none opened.
    explicit AlsaAudioHost(const AlsaLibrary* library) : library_(library) {}

    // ALSA's "default" PCM, when it opens: a default that names a missing card is none.
    std::optional<AudioDevice> default_output_device() override {
        const QuietStandardError quiet;
        if (library_ == nullptr || !open_pcm(*library_, DEFAULT_PCM)) {
            return std::nullopt;
        }
        return AudioDevice{DEFAULT_PCM};
    }

    // The output PCMs of ALSA's name hints, in their order.
    Result<std::vector<AudioDevice>, DeviceError> output_devices() override {
        const QuietStandardError quiet;
        if (library_ == nullptr) {
            return std::vector<AudioDevice>{};
        }
        void** hints = nullptr;
        if (const int code = library_->snd_device_name_hint(-1, "pcm", &hints); code < 0) {
            return fail(DeviceError::backend(library_->snd_strerror(code)));
        }
        std::vector<AudioDevice> devices;
        for (void** hint = hints; hint != nullptr && *hint != nullptr; ++hint) {
            const std::string name = take_hint(*hint, "NAME");
            const std::string direction = take_hint(*hint, "IOID");  // empty: both ways
            if (!name.empty() && direction != "Input") {
                devices.push_back({name});
            }
        }
        library_->snd_device_name_free_hint(hints);
        return devices;
    }

    Result<DeviceDescription, DeviceError> describe(const AudioDevice& device) override {
        if (library_ == nullptr) {
            return fail(DeviceError::not_available());
        }
        return DeviceDescription{adapter_name_of(*library_, device.id)};
    }

    // ALSA has no mix format: the format its configuration space prefers. Two channels where
    // allowed, then the first encoding in the preferred order, then the rate nearest 48 kHz.
    Result<DeviceFormat, DeviceError> default_format(const AudioDevice& device) override {
        const QuietStandardError quiet;
        if (library_ == nullptr) {
            return fail(DeviceError::not_available());
        }
        const OpenPcm opened = TRY(open_with_space(*library_, device.id));
        snd_pcm_t* handle = opened.pcm.get();
        snd_pcm_hw_params_t* hw = opened.space.get();
        unsigned channels = PREFERRED_CHANNELS;
        if (library_->snd_pcm_hw_params_set_channels_near(handle, hw, &channels) < 0) {
            return fail(DeviceError{DeviceErrorKind::StreamTypeNotSupported, {}});
        }
        std::optional<SampleEncoding> encoding;
        for (const SampleEncoding candidate : ENCODING_ORDER) {
            if (library_->snd_pcm_hw_params_set_format(handle, hw, alsa_format_of(candidate)) >=
                0) {
                encoding = candidate;
                break;
            }
        }
        unsigned rate = PREFERRED_RATE;
        int direction = 0;
        if (library_->snd_pcm_hw_params_set_rate_near(handle, hw, &rate, &direction) < 0) {
            return fail(DeviceError{DeviceErrorKind::StreamTypeNotSupported, {}});
        }
        return DeviceFormat{static_cast<std::uint16_t>(std::min(channels, 65'535U)), rate,
                            encoding};
    }

    // One range per channel count and encoding the space accepts, with the rates it allows
    // for them, channel counts in rising order.
    Result<std::vector<FormatRange>, DeviceError> supported_formats(
        const AudioDevice& device) override {
        const QuietStandardError quiet;
        if (library_ == nullptr) {
            return fail(DeviceError::not_available());
        }
        const OpenPcm opened = TRY(open_with_space(*library_, device.id));
        const HwParams params = TRY(new_hw_params(*library_));
        snd_pcm_t* handle = opened.pcm.get();
        const HwParams& space = opened.space;
        unsigned min_channels = 0;
        unsigned max_channels = 0;
        if (library_->snd_pcm_hw_params_get_channels_min(space.get(), &min_channels) < 0 ||
            library_->snd_pcm_hw_params_get_channels_max(space.get(), &max_channels) < 0) {
            return fail(DeviceError{DeviceErrorKind::InvalidArgument, {}});
        }
        std::vector<FormatRange> ranges;
        for (unsigned channels = std::max(min_channels, 1U);
             channels <= std::min(max_channels, MAX_OFFERED_CHANNELS); ++channels) {
            for (const SampleEncoding encoding : ENCODING_ORDER) {
                library_->snd_pcm_hw_params_copy(params.get(), space.get());
                unsigned min_rate = 0;
                unsigned max_rate = 0;
                int direction = 0;
                if (library_->snd_pcm_hw_params_set_channels(handle, params.get(), channels) < 0 ||
                    library_->snd_pcm_hw_params_set_format(handle, params.get(),
                                                           alsa_format_of(encoding)) < 0 ||
                    library_->snd_pcm_hw_params_get_rate_min(params.get(), &min_rate, &direction) <
                        0 ||
                    library_->snd_pcm_hw_params_get_rate_max(params.get(), &max_rate, &direction) <
                        0) {
                    continue;
                }
                min_rate = std::max(min_rate, 1U);
                max_rate = std::min(max_rate, MAX_OFFERED_RATE);
                if (min_rate <= max_rate) {
                    ranges.push_back(
                        {static_cast<std::uint16_t>(channels), min_rate, max_rate, encoding});
                }
            }
        }
        return ranges;
    }

    Result<std::unique_ptr<OutputStream>, DeviceError> build_stream(
        const AudioDevice& device, const OutputConfig& config,
        std::unique_ptr<StreamFeed> feed) override {
        if (library_ == nullptr) {
            return fail(DeviceError::not_available());
        }
        const QuietStandardError quiet;  // the new thread waits for start() before anything
        return build_alsa_stream(*library_, device, config, std::move(feed));
    }

  private:
    // A hint's field as a string; the library's copy is freed.
    std::string take_hint(const void* hint, const char* field) const {
        char* value = library_->snd_device_name_get_hint(hint, field);
        if (value == nullptr) {
            return {};
        }
        std::string text(value);
        std::free(value);  // NOLINT(cppcoreguidelines-no-malloc): the library's allocation
        return text;
    }

    const AlsaLibrary* library_;
};

}  // namespace

std::unique_ptr<AudioHost> make_alsa_audio_host(const AlsaLibrary* library) {
    keep_jack_servers_from_starting();
    return std::make_unique<AlsaAudioHost>(library);
}
