/*
 * Simulates an audio device layer in memory, so that a test decides when a buffer is rendered and
 * which calls fail. build_stream() wraps the caller's feed in a SimulatedStream, which it shares
 * between the host's list, for the test to drive, and a handle, for the code under test to start
 * and stop. A render passes through the feed into a history of written bytes, which place() can
 * later rewrite at its end. Host, handles and streams append to one call log with a mutex of its
 * own; a stream may log while holding its own mutex, and appending takes no other lock.
 */
#include "support/simulated_audio_host.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The caller's side of a stream. It shares ownership, so destroying the handle stops the stream
// but leaves its history and flags readable through the host's list.
class SimulatedStreamHandle final : public OutputStream {
  public:
    SimulatedStreamHandle(std::shared_ptr<SimulatedStream> stream,
                          std::function<void(std::string)> log,
                          std::optional<DeviceError> start_error)
        : stream_(std::move(stream)), log_(std::move(log)), start_error_(std::move(start_error)) {}
    ~SimulatedStreamHandle() override { stop(); }

    Result<void, DeviceError> start() override {
        log_("start " + stream_->device_id());
        // The call is logged before the error is returned, so a refused start still shows in the
        // log, while the stream's started flag stays false.
        if (start_error_) {
            return fail(*start_error_);
        }
        stream_->start();
        return {};
    }

    void stop() override {
        // An explicit stop followed by the destructor's must log and stop just once.
        if (!stopped_) {
            stopped_ = true;
            log_("stop " + stream_->device_id());
            stream_->stop();
        }
    }

    void voice_waiting() override { stream_->voice_waiting(); }

  private:
    std::shared_ptr<SimulatedStream> stream_;
    std::function<void(std::string)> log_;
    std::optional<DeviceError> start_error_;
    bool stopped_ = false;
};

}  // namespace

std::string encoding_name(SampleEncoding encoding) {
    // Indexed by the enumerator's value, so the names must stand in the order of SampleEncoding.
    static constexpr const char* NAMES[] = {"I8",  "I16", "I24", "I32", "I64", "U8",
                                            "U16", "U24", "U32", "U64", "F32", "F64"};
    return NAMES[static_cast<std::size_t>(encoding)];
}

// Gives the text that the log shows for a build: two channels at 48000 Hz in F32 with 512 buffer
// frames read "2ch 48000Hz F32 512", and without a buffer size the last word is "default".
std::string describe_config(const OutputConfig& config) {
    return std::to_string(config.channels) + "ch " + std::to_string(config.sample_rate) + "Hz " +
           encoding_name(config.encoding) + " " +
           (config.buffer_frames ? std::to_string(*config.buffer_frames) : std::string("default"));
}

namespace {

// Reinterprets the bytes and converts nothing, so the result means something only for an F32
// stream. Bytes short of a whole float are dropped: 10 bytes give 2 samples.
std::vector<float> as_floats(const std::vector<std::byte>& bytes) {
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

}  // namespace

SimulatedStream::SimulatedStream(std::string device_id, OutputConfig config,
                                 std::unique_ptr<StreamFeed> feed,
                                 std::optional<std::size_t> history_frames, Log log)
    : device_id_(std::move(device_id)),
      config_(config),
      log_(std::move(log)),
      rest_(config),
      feed_(std::move(feed)) {
    // The feed is asked to keep history only if the device has a history length, and place() works
    // only if the feed agreed. The member is used because the parameter has already been moved
    // from.
    placing_ = history_frames && feed_->keep_history(*history_frames);
}

// Returns nothing once the feed is gone or the stream is stopped, but an empty buffer while it
// rests, so a caller can tell the two apart.
std::optional<std::vector<std::byte>> SimulatedStream::render(std::size_t frames,
                                                              std::optional<RenderTiming> timing) {
    std::vector<std::byte> buffer;
    {
        // Held through the feed's render, so stop() and fault() cannot destroy the feed in the
        // middle of it.
        const std::lock_guard lock(mutex_);
        if (!feed_ || stopped_) {
            return std::nullopt;
        }
        if (rest_.resting()) {
            return buffer;
        }
        buffer.resize(frames * config_.channels * bytes_per_sample(config_.encoding));
        feed_->render(buffer, timing);
        written_.insert(written_.end(), buffer.begin(), buffer.end());
    }
    // Called without the lock, so the hook may use methods that take it, such as voice_waiting(),
    // and place a voice just ahead of the rest check.
    if (before_rest_check) {
        before_rest_check();
    }
    rest();
    return buffer;
}

// As a host's loop does after a render: rests once the pause is reached, then looks again,
// for a voice that came while it rested and whose wake found nothing to wake.
void SimulatedStream::rest() {
    {
        const std::lock_guard lock(mutex_);
        if (!feed_ || stopped_ || !rest_.due(*feed_)) {
            return;
        }
        log_("rest " + device_id_);
    }
    // Also unlocked, to let a test act between falling asleep and the second look.
    if (as_it_rests) {
        as_it_rests();
    }
    // The feed and the stopped flag are tested again because the hook may have stopped or faulted
    // the stream in between.
    const std::lock_guard lock(mutex_);
    if (feed_ && !stopped_ && !rest_.keep_resting(*feed_)) {
        log_("wake " + device_id_);
    }
}

std::optional<std::vector<float>> SimulatedStream::render_f32(std::size_t frames,
                                                              std::optional<RenderTiming> timing) {
    auto bytes = render(frames, timing);
    if (!bytes) {
        return std::nullopt;
    }
    return as_floats(*bytes);
}

bool SimulatedStream::place(std::size_t frames, const RenderTiming& timing) {
    const std::lock_guard lock(mutex_);
    const std::size_t frame_bytes = config_.channels * bytes_per_sample(config_.encoding);
    // No more can be replaced than was written: with 960 bytes written and 8 bytes a frame, 120
    // frames pass and 121 are refused.
    if (!feed_ || stopped_ || !placing_ || frames * frame_bytes > written_.size()) {
        return false;
    }
    // A fresh buffer, as a server hands one out: the mixer must fill all of it.
    std::vector<std::byte> recent(frames * frame_bytes, std::byte{0x5a});
    // The feed fills a separate buffer, so a refusal leaves the history as it was.
    if (!feed_->place(recent, timing)) {
        return false;
    }
    // Overwrites the newest bytes in place and keeps the length: 320 bytes placed over a history
    // of 960 replace offsets 640 to 959.
    std::copy(recent.begin(), recent.end(),
              written_.end() - static_cast<std::ptrdiff_t>(recent.size()));
    return true;
}

std::vector<std::byte> SimulatedStream::written() const {
    const std::lock_guard lock(mutex_);
    return written_;
}

std::vector<float> SimulatedStream::written_f32() const {
    return as_floats(written());
}

int SimulatedStream::voices_waiting() const {
    const std::lock_guard lock(mutex_);
    return voices_waiting_;
}

void SimulatedStream::voice_waiting() {
    const std::lock_guard lock(mutex_);
    // Counts every call, even one after a stop; the wake is logged only when the rest state
    // reports that there was one.
    ++voices_waiting_;
    if (feed_ && !stopped_ && rest_.wake()) {
        log_("wake " + device_id_);
    }
}

void SimulatedStream::fault(const DeviceError& error) {
    const std::lock_guard lock(mutex_);
    // Only the first fault reaches the feed, and none does after a stop.
    if (faulted_ || stopped_) {
        return;
    }
    faulted_ = true;
    if (feed_) {
        feed_->fail(error);
    }
    // Dropping the feed ends rendering, but stopped() stays false until stop() is called.
    feed_.reset();
}

bool SimulatedStream::started() const {
    const std::lock_guard lock(mutex_);
    return started_;
}

bool SimulatedStream::stopped() const {
    const std::lock_guard lock(mutex_);
    return stopped_;
}

bool SimulatedStream::feed_alive() const {
    const std::lock_guard lock(mutex_);
    return feed_ != nullptr;
}

bool SimulatedStream::resting() const {
    const std::lock_guard lock(mutex_);
    return rest_.resting();
}

void SimulatedStream::start() {
    const std::lock_guard lock(mutex_);
    // Only a record for the test: render() does not ask whether the stream was started.
    started_ = true;
}

void SimulatedStream::stop() {
    // Waits for a render in progress, as stopping waits for the output thread.
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    feed_.reset();
}

std::vector<std::string> SimulatedAudioHost::calls() const {
    const std::lock_guard lock(log_->mutex);
    return log_->calls;
}

std::vector<std::shared_ptr<SimulatedStream>> SimulatedAudioHost::streams() const {
    const std::lock_guard lock(mutex_);
    return streams_;
}

// The newest stream built, or null before the first.
std::shared_ptr<SimulatedStream> SimulatedAudioHost::last_stream() const {
    const std::lock_guard lock(mutex_);
    return streams_.empty() ? nullptr : streams_.back();
}

void SimulatedAudioHost::log(std::string call) const {
    const std::lock_guard lock(log_->mutex);
    log_->calls.push_back(std::move(call));
}

// Matches by id, the first entry winning among duplicates. The pointer leads into the device list,
// so it is good only while that list is unchanged.
const SimulatedDevice* SimulatedAudioHost::find(const AudioDevice& device) const {
    for (const SimulatedDevice& candidate : devices) {
        if (candidate.id == device.id) {
            return &candidate;
        }
    }
    return nullptr;
}

std::optional<AudioDevice> SimulatedAudioHost::default_output_device() {
    log("default");
    if (!default_id) {
        return std::nullopt;
    }
    // The id is not looked up in the device list, so a test can name a default that the other
    // calls then report as not available.
    return AudioDevice{*default_id};
}

Result<std::vector<AudioDevice>, DeviceError> SimulatedAudioHost::output_devices() {
    log("list");
    if (list_error) {
        return fail(*list_error);
    }
    std::vector<AudioDevice> listed;
    for (const SimulatedDevice& device : devices) {
        listed.push_back({device.id});
    }
    return listed;
}

// Like the two queries after it, logs first, then reports an unknown device, then the error set
// for that device, and only then the answer.
Result<DeviceDescription, DeviceError> SimulatedAudioHost::describe(const AudioDevice& device) {
    log("describe " + device.id);
    const SimulatedDevice* found = find(device);
    if (found == nullptr) {
        return fail(DeviceError::not_available());
    }
    if (found->describe_error) {
        return fail(*found->describe_error);
    }
    return DeviceDescription{found->adapter_name};
}

Result<DeviceFormat, DeviceError> SimulatedAudioHost::default_format(const AudioDevice& device) {
    log("format " + device.id);
    const SimulatedDevice* found = find(device);
    if (found == nullptr) {
        return fail(DeviceError::not_available());
    }
    if (found->format_error) {
        return fail(*found->format_error);
    }
    return found->format;
}

Result<std::vector<FormatRange>, DeviceError> SimulatedAudioHost::supported_formats(
    const AudioDevice& device) {
    log("ranges " + device.id);
    const SimulatedDevice* found = find(device);
    if (found == nullptr) {
        return fail(DeviceError::not_available());
    }
    if (found->ranges_error) {
        return fail(*found->ranges_error);
    }
    return found->ranges;
}

Result<std::unique_ptr<OutputStream>, DeviceError> SimulatedAudioHost::build_stream(
    const AudioDevice& device, const OutputConfig& config, std::unique_ptr<StreamFeed> feed) {
    log("build " + device.id + " " + describe_config(config));
    const SimulatedDevice* found = find(device);
    if (found == nullptr) {
        return fail(DeviceError::not_available());
    }
    // The test's function sees the config, so it can refuse some and accept others. A refusal
    // comes before the feed is handed on, so no stream is listed for it.
    if (found->build_error) {
        if (auto error = found->build_error(config)) {
            return fail(*error);
        }
    }
    // The stream may outlive this host, so it keeps the log alive itself.
    auto log_call = [log = log_](std::string call) {
        const std::lock_guard lock(log->mutex);
        log->calls.push_back(std::move(call));
    };
    auto stream = std::make_shared<SimulatedStream>(device.id, config, std::move(feed),
                                                    found->history_frames, log_call);
    {
        const std::lock_guard lock(mutex_);
        // Listed before the caller has the handle, so a stream whose start will fail can be
        // inspected too.
        streams_.push_back(stream);
    }
    // The start error is not reported here: the build succeeds and the handle returns the error
    // from start().
    return std::unique_ptr<OutputStream>(
        std::make_unique<SimulatedStreamHandle>(stream, log_call, found->start_error));
}
