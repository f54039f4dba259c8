// A sound card for the tests, as an ALSA external PCM plugin (libasound_module_pcm_fake_card.so,
// PCM type "fake_card"). Its hardware pointer runs on CLOCK_MONOTONIC at the opened rate from
// the instant the stream starts; what the program wrote stays in the ring buffer, where it
// can be rewound and written again, until the pointer takes it. Each frame taken is written
// to a recording, with a log that dates it: the instant the pointer takes a frame is the
// instant the speaker plays it.
//
//   pcm.!default { type fake_card
//                  record "PATH"         the frames as they left, raw; PATH.log dates them
//                  step_ms 1             the pointer moves 1 ms of frames at a time, each
//                                        step taken when its first frame plays (as USB
//                                        moves); 0 (the default): frame by frame
//                  fail_after_ms N       N ms after the stream first starts the card is
//                                        unplugged: every call fails, pollers see a hang-up
//                  fail_with "EIO"       the error it fails with: ENODEV (the default, and
//                                        the state is DISCONNECTED, as an unplug) or EIO
//                  rate R  channels C    what it takes; any rate from 8 kHz to 384 kHz and
//                  formats [ S16_LE ]    1 to 32 channels, in ten encodings, by default
//                }
//
// PATH.log, one event a line, byte offsets into PATH and instants in CLOCK_MONOTONIC ns:
//   params FORMAT RATE CHANNELS   the format of the frames that follow
//   pointer FRAMES                how far the pointer moves at a time
//   start OFFSET NS               the frame at OFFSET plays at NS, each next 1/RATE later
//   underrun OFFSET NS            the card ran dry there (the stream stops)
//   pause|stop OFFSET NS          the stream paused, or was dropped
//   lost NS                       the card was unplugged
//
// The status' timestamps are alsa-lib's own (taken right after the pointer is asked), on the
// clock the stream's software parameters name; the delay is measured to the frame that
// plays at the instant it is asked, to the nearest frame. alsa-lib lets an I/O plugin's
// whole queue be rewound (snd_pcm_rewindable is what is queued), so a card that rewinds
// nothing is this one behind alsa-lib's rate plugin (tests/support/fake_card.py).
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t NS_PER_S = 1'000'000'000;
constexpr std::size_t FLUSH_BYTES = 256 * 1024;
constexpr unsigned MIN_RATE = 8'000;
constexpr unsigned MAX_RATE = 384'000;
constexpr unsigned MAX_CHANNELS = 32;

constexpr std::array<snd_pcm_format_t, 10> ALL_FORMATS = {
    SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE,    SND_PCM_FORMAT_S24_LE, SND_PCM_FORMAT_S16_LE,
    SND_PCM_FORMAT_S8,       SND_PCM_FORMAT_U8,        SND_PCM_FORMAT_U16_LE, SND_PCM_FORMAT_U24_LE,
    SND_PCM_FORMAT_U32_LE,   SND_PCM_FORMAT_FLOAT64_LE};

std::int64_t now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * NS_PER_S + now.tv_nsec;
}

struct Card {
    snd_pcm_ioplug_t io{};  // first: the callbacks get this back

    // From the configuration.
    std::string record_path;
    unsigned step_ms = 0;
    std::int64_t fail_after_ns = 0;  // 0: never
    int fail_code = -ENODEV;

    int timer = -1;                      // readable when avail reaches avail_min
    std::array<int, 2> hang_up{-1, -1};  // its write end closes when the card is lost
    std::mutex mutex;                    // everything below, against the loss thread
    std::condition_variable closing_changed;
    bool closing = false;
    std::thread loss_thread;
    bool lost = false;
    std::int64_t lost_ns = 0;

    // Set up by the parameters.
    snd_pcm_uframes_t boundary = 0;
    snd_pcm_uframes_t avail_min = 1;
    snd_pcm_uframes_t stop_threshold = 0;
    std::size_t frame_bytes = 0;

    // Where the stream is: `taken` frames since it was prepared have left; while running,
    // frame `seg_frame` plays at `seg_ns`, and each next one 1/rate later.
    snd_pcm_uframes_t taken = 0;
    snd_pcm_uframes_t reported = 0;  // `taken` when alsa-lib last asked for the pointer
    bool running = false;
    bool ran_dry = false;  // told with the next pointer: an underrun
    bool started_once = false;
    snd_pcm_uframes_t seg_frame = 0;
    std::int64_t seg_ns = 0;

    // The recording: bytes written to the file so far and those still to be written.
    FILE* samples = nullptr;
    FILE* log = nullptr;
    std::uint64_t recorded_bytes = 0;
    std::vector<unsigned char> pending;
};

Card& card_of(snd_pcm_ioplug_t* io) {
    return *static_cast<Card*>(io->private_data);
}

std::uint64_t step_frames(const Card& card) {
    if (card.step_ms == 0) {
        return 1;
    }
    const std::uint64_t frames = std::uint64_t{card.io.rate} * card.step_ms / 1'000;
    return frames == 0 ? 1 : frames;
}

// The instant frame `frame` plays, within the running segment.
std::int64_t instant_of(const Card& card, snd_pcm_uframes_t frame) {
    const std::uint64_t frames = frame - card.seg_frame;
    const std::uint64_t rate = card.io.rate;
    return card.seg_ns + static_cast<std::int64_t>(frames / rate) * NS_PER_S +
           static_cast<std::int64_t>((frames % rate) * NS_PER_S / rate);
}

// The frame playing at `when`, within the running segment.
snd_pcm_uframes_t heard_at(const Card& card, std::int64_t when) {
    if (when <= card.seg_ns) {
        return card.seg_frame;
    }
    const auto elapsed = static_cast<std::uint64_t>(when - card.seg_ns);
    const std::uint64_t rate = card.io.rate;
    return card.seg_frame + elapsed / NS_PER_S * rate + elapsed % NS_PER_S * rate / NS_PER_S;
}

// How far the pointer is at `when`: past the frame playing, or past the step it begins.
snd_pcm_uframes_t pointer_at(const Card& card, std::int64_t when) {
    const std::uint64_t step = step_frames(card);
    const snd_pcm_uframes_t heard = heard_at(card, when);
    return card.seg_frame + ((heard - card.seg_frame) / step + 1) * step;
}

// The application's pointer as an absolute frame count beside `taken`. alsa-lib's hw_ptr is
// the pointer last reported.
std::int64_t appl_frames(const Card& card) {
    const snd_pcm_uframes_t boundary = card.boundary != 0 ? card.boundary : card.io.buffer_size;
    snd_pcm_uframes_t queued = (card.io.appl_ptr + boundary - card.io.hw_ptr) % boundary;
    auto signed_queued = static_cast<std::int64_t>(queued);
    if (queued > boundary / 2) {
        signed_queued -= static_cast<std::int64_t>(boundary);
    }
    return static_cast<std::int64_t>(card.reported) + signed_queued;
}

void flush(Card& card) {
    if (card.samples != nullptr && !card.pending.empty()) {
        std::fwrite(card.pending.data(), 1, card.pending.size(), card.samples);
        std::fflush(card.samples);
    }
    card.pending.clear();
    if (card.log != nullptr) {
        std::fflush(card.log);
    }
}

void log_event(Card& card, const char* what, std::int64_t when) {
    if (card.log != nullptr) {
        std::fprintf(card.log, "%s %llu %lld\n", what,
                     static_cast<unsigned long long>(card.recorded_bytes),
                     static_cast<long long>(when));
    }
}

void open_recording(Card& card) {
    if (card.record_path.empty() || card.samples != nullptr) {
        return;
    }
    card.samples = std::fopen(card.record_path.c_str(), "ab");
    card.log = std::fopen((card.record_path + ".log").c_str(), "a");
    if (card.samples != nullptr) {
        std::fseek(card.samples, 0, SEEK_END);
        card.recorded_bytes = static_cast<std::uint64_t>(std::ftell(card.samples));
    }
}

// The frames from `taken` up to `to` leave the ring buffer for the speaker.
void take(Card& card, snd_pcm_uframes_t to) {
    const snd_pcm_channel_area_t* areas = snd_pcm_ioplug_mmap_areas(&card.io);
    const snd_pcm_uframes_t size = card.io.buffer_size;
    while (card.taken < to) {
        const snd_pcm_uframes_t offset = card.taken % size;
        const snd_pcm_uframes_t frames =
            std::min<snd_pcm_uframes_t>(to - card.taken, size - offset);
        const std::size_t bytes = frames * card.frame_bytes;
        if (areas != nullptr && card.samples != nullptr) {
            // Interleaved: every channel's area starts in the one block of frames.
            const auto* base = static_cast<const unsigned char*>(areas[0].addr) +
                               areas[0].first / 8 + offset * card.frame_bytes;
            card.pending.insert(card.pending.end(), base, base + bytes);
        }
        card.recorded_bytes += card.samples != nullptr ? bytes : 0;
        card.taken += frames;
    }
}

// Moves the pointer on to `when`; false when the card ran dry there (an underrun).
bool advance(Card& card, std::int64_t when) {
    if (!card.running) {
        return true;
    }
    const std::int64_t appl = appl_frames(card);
    // The stream stops once the card is as far past the application's pointer as the stop
    // threshold allows (with the default threshold, once it has taken the last frame written).
    const std::int64_t allowance = static_cast<std::int64_t>(card.stop_threshold) -
                                   static_cast<std::int64_t>(card.io.buffer_size);
    const std::int64_t stop_at = appl + std::max<std::int64_t>(allowance, 0);
    const snd_pcm_uframes_t target = pointer_at(card, when);
    if (static_cast<std::int64_t>(target) < stop_at) {
        take(card, target);
        return true;
    }
    const std::int64_t dry_ns =
        instant_of(card, static_cast<snd_pcm_uframes_t>(std::max<std::int64_t>(appl, 0)));
    take(card, static_cast<snd_pcm_uframes_t>(
                   std::max<std::int64_t>(stop_at, static_cast<std::int64_t>(card.taken))));
    log_event(card, "underrun", dry_ns);
    card.running = false;
    card.ran_dry = true;
    return false;
}

// Readable now when the application may write avail_min frames, else at the instant it may.
void arm_timer(Card& card, std::int64_t now) {
    const auto need = appl_frames(card) - static_cast<std::int64_t>(card.io.buffer_size) +
                      static_cast<std::int64_t>(card.avail_min);
    itimerspec when{};
    std::int64_t at = 0;
    if (card.lost || need <= static_cast<std::int64_t>(card.taken)) {
        at = now;
    } else if (card.running) {
        // The pointer passes `need` when the step holding frame need - 1 begins.
        const std::uint64_t step = step_frames(card);
        const auto steps =
            (static_cast<snd_pcm_uframes_t>(need) - card.seg_frame + step - 1) / step;
        at = instant_of(card, card.seg_frame + (steps - 1) * step);
    }
    if (at != 0) {
        at = std::max<std::int64_t>(at, 1);
        when.it_value.tv_sec = at / NS_PER_S;
        when.it_value.tv_nsec = at % NS_PER_S;
    }
    timerfd_settime(card.timer, TFD_TIMER_ABSTIME, &when, nullptr);
}

// The loss thread's: from `when` on, the card is gone. It leaves the ring buffer to the
// application's thread, which plays what the card took before it went (check_lost).
void lose(Card& card, std::int64_t when) {
    card.lost = true;
    card.lost_ns = when;
    if (card.log != nullptr) {
        std::fprintf(card.log, "lost %lld\n", static_cast<long long>(when));
        std::fflush(card.log);
    }
    if (card.fail_code == -ENODEV) {
        snd_pcm_ioplug_set_state(&card.io, SND_PCM_STATE_DISCONNECTED);
    }
    if (card.hang_up[1] >= 0) {
        close(card.hang_up[1]);  // every poller of the card sees a hang-up
        card.hang_up[1] = -1;
    }
}

// Whether the card has been unplugged; what it played until then is taken first. A card lost
// is told again to alsa-lib, which may have moved its state on since.
bool check_lost(Card& card) {
    if (!card.lost) {
        return false;
    }
    if (card.running) {
        advance(card, card.lost_ns);
        card.running = false;
        flush(card);
    }
    if (card.fail_code == -ENODEV) {
        snd_pcm_ioplug_set_state(&card.io, SND_PCM_STATE_DISCONNECTED);
    }
    return true;
}

void start_loss_thread(Card& card, std::int64_t at) {
    card.loss_thread = std::thread([&card, at] {
        std::unique_lock lock(card.mutex);
        const auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at));
        card.closing_changed.wait_until(lock, deadline, [&card] { return card.closing; });
        if (!card.closing) {
            lose(card, at);
        }
    });
}

int card_start(snd_pcm_ioplug_t* io) {
    Card& card = card_of(io);
    const std::lock_guard lock(card.mutex);
    if (check_lost(card)) {
        return card.fail_code;
    }
    const std::int64_t now = now_ns();
    open_recording(card);
    if (!card.started_once) {
        card.started_once = true;
        if (card.log != nullptr) {
            std::fprintf(card.log, "params %s %u %u\npointer %llu\n",
                         snd_pcm_format_name(io->format), io->rate, io->channels,
                         static_cast<unsigned long long>(step_frames(card)));
        }
        if (card.fail_after_ns != 0) {
            start_loss_thread(card, now + card.fail_after_ns);
        }
    }
    card.seg_frame = card.taken;
    card.seg_ns = now;
    card.running = true;
    log_event(card, "start", now);
    advance(card, now);
    arm_timer(card, now);
    return 0;
}

int card_stop(snd_pcm_ioplug_t* io) {
    Card& card = card_of(io);
    const std::lock_guard lock(card.mutex);
    check_lost(card);
    const std::int64_t now = now_ns();
    if (card.running) {
        advance(card, now);
        log_event(card, "stop", now);
        card.running = false;
    }
    card.ran_dry = false;  // dropped: there is no underrun to tell
    flush(card);
    return 0;
}

snd_pcm_sframes_t card_pointer(snd_pcm_ioplug_t* io) {
    Card& card = card_of(io);
    const std::lock_guard lock(card.mutex);
    if (card.pending.size() >= FLUSH_BYTES) {
        flush(card);  // before the clock is read: the status' timestamp follows this call
    }
    if (check_lost(card)) {
        if (card.fail_code != -ENODEV) {
            return card.fail_code;
        }
    } else {
        advance(card, now_ns());
        if (card.ran_dry) {
            return -EPIPE;
        }
    }
    card.reported = card.taken;
    const snd_pcm_uframes_t boundary = card.boundary != 0 ? card.boundary : io->buffer_size;
    return static_cast<snd_pcm_sframes_t>(card.taken % boundary);
}

int card_delay(snd_pcm_ioplug_t* io, snd_pcm_sframes_t* delay) {
    Card& card = card_of(io);
    const std::lock_guard lock(card.mutex);
    if (check_lost(card)) {
        return card.fail_code;
    }
    const std::int64_t appl = appl_frames(card);
    auto playing = static_cast<std::int64_t>(card.taken);
    if (card.running) {
        // To the nearest frame: the frame written next plays `delay` frames from now.
        const std::int64_t now = now_ns();
        playing = static_cast<std::int64_t>(heard_at(card, now + NS_PER_S / 2 / io->rate));
    }
    *delay = static_cast<snd_pcm_sframes_t>(appl - playing);
    return 0;
}

int card_pause(snd_pcm_ioplug_t* io, int enable) {
    Card& card = card_of(io);
    const std::lock_guard lock(card.mutex);
    if (check_lost(card)) {
        return card.fail_code;
    }
    const std::int64_t now = now_ns();
    if (enable != 0) {
        if (card.running && advance(card, now)) {
            log_event(card, "pause", now);
            card.running = false;
        }
        flush(card);
        arm_timer(card, now);
        return 0;
    }
    // Frames already taken (a step ahead) play out before the next.
    const std::int64_t next_plays = card.seg_ns == 0 ? now : instant_of(card, card.taken);
    card.seg_frame = card.taken;
    card.seg_ns = std::max(now, next_plays);
    card.running = true;
    log_event(card, "start", card.seg_ns);
    arm_timer(card, now);
    return 0;
}

int card_prepare(snd_pcm_ioplug_t* io) {
    Card& card = card_of(io);
    const std::lock_guard lock(card.mutex);
    if (check_lost(card)) {
        return card.fail_code;
    }
    card.taken = 0;
    card.reported = 0;
    card.running = false;
    card.ran_dry = false;
    card.seg_ns = 0;
    arm_timer(card, now_ns());
    return 0;
}

int card_hw_params(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t* /*params*/) {
    Card& card = card_of(io);
    const std::lock_guard lock(card.mutex);
    card.frame_bytes =
        static_cast<std::size_t>(snd_pcm_format_physical_width(io->format)) / 8 * io->channels;
    // alsa-lib's own rule, until the software parameters tell it.
    card.boundary = io->buffer_size;
    while (card.boundary * 2 <= static_cast<snd_pcm_uframes_t>(LONG_MAX) - io->buffer_size) {
        card.boundary *= 2;
    }
    card.stop_threshold = io->buffer_size;
    card.avail_min = io->period_size;
    return 0;
}

int card_sw_params(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params) {
    Card& card = card_of(io);
    const std::lock_guard lock(card.mutex);
    snd_pcm_uframes_t value = 0;
    if (snd_pcm_sw_params_get_boundary(params, &value) == 0 && value != 0) {
        card.boundary = value;
    }
    if (snd_pcm_sw_params_get_avail_min(params, &value) == 0) {
        card.avail_min = std::max<snd_pcm_uframes_t>(value, 1);
    }
    if (snd_pcm_sw_params_get_stop_threshold(params, &value) == 0) {
        card.stop_threshold = value;
    }
    arm_timer(card, now_ns());
    return 0;
}

int card_poll_descriptors_count(snd_pcm_ioplug_t* /*io*/) {
    return 2;
}

int card_poll_descriptors(snd_pcm_ioplug_t* io, pollfd* polls, unsigned space) {
    Card& card = card_of(io);
    if (space < 2) {
        return -EINVAL;
    }
    {
        const std::lock_guard lock(card.mutex);
        arm_timer(card, now_ns());
    }
    polls[0] = {.fd = card.timer, .events = POLLIN, .revents = 0};
    polls[1] = {.fd = card.hang_up[0], .events = POLLIN, .revents = 0};
    return 2;
}

int card_poll_revents(snd_pcm_ioplug_t* io, pollfd* polls, unsigned count,
                      unsigned short* revents) {
    Card& card = card_of(io);
    const std::lock_guard lock(card.mutex);
    *revents = 0;
    if (check_lost(card) || (count > 1 && (polls[1].revents & (POLLHUP | POLLERR)) != 0)) {
        *revents = POLLERR;
        return 0;
    }
    const std::int64_t now = now_ns();
    advance(card, now);
    const std::int64_t free_frames = static_cast<std::int64_t>(io->buffer_size) -
                                     (appl_frames(card) - static_cast<std::int64_t>(card.taken));
    if (free_frames >= static_cast<std::int64_t>(card.avail_min) || card.ran_dry) {
        *revents = POLLOUT;
        return 0;
    }
    std::uint64_t expirations = 0;
    if (read(card.timer, &expirations, sizeof expirations) < 0) {
        expirations = 0;  // not expired: nothing to clear
    }
    arm_timer(card, now);
    return 0;
}

int card_close(snd_pcm_ioplug_t* io) {
    Card* card = &card_of(io);
    {
        const std::lock_guard lock(card->mutex);
        card->closing = true;
        card->closing_changed.notify_all();
    }
    if (card->loss_thread.joinable()) {
        card->loss_thread.join();
    }
    flush(*card);
    for (FILE* file : {card->samples, card->log}) {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    for (const int fd : {card->timer, card->hang_up[0], card->hang_up[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    delete card;  // NOLINT(cppcoreguidelines-owning-memory): made in the open function
    return 0;
}

const snd_pcm_ioplug_callback_t CALLBACKS = {
    .start = card_start,
    .stop = card_stop,
    .pointer = card_pointer,
    .transfer = nullptr,  // the frames stay in the ring buffer until the pointer takes them
    .close = card_close,
    .hw_params = card_hw_params,
    .hw_free = nullptr,
    .sw_params = card_sw_params,
    .prepare = card_prepare,
    .drain = nullptr,
    .pause = card_pause,
    .resume = nullptr,
    .poll_descriptors_count = card_poll_descriptors_count,
    .poll_descriptors = card_poll_descriptors,
    .poll_revents = card_poll_revents,
    .dump = nullptr,
    .delay = card_delay,
    .query_chmaps = nullptr,
    .get_chmap = nullptr,
    .set_chmap = nullptr,
};

std::optional<long> integer_of(snd_config_t* node) {
    long value = 0;
    if (snd_config_get_integer(node, &value) < 0) {
        return std::nullopt;
    }
    return value;
}

// Reads the card's configuration; a negative error code for a field it does not know.
int configure(Card& card, snd_config_t* conf, unsigned& rate, unsigned& channels,
              std::vector<unsigned>& formats) {
    snd_config_iterator_t i = nullptr;
    snd_config_iterator_t next = nullptr;
    snd_config_for_each(i, next, conf) {
        snd_config_t* node = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(node, &id) < 0) {
            continue;
        }
        const std::string key(id);
        const char* text = nullptr;
        if (key == "comment" || key == "type" || key == "hint") {
            continue;
        }
        if (key == "record" && snd_config_get_string(node, &text) >= 0) {
            card.record_path = text;
        } else if (key == "step_ms" && integer_of(node)) {
            card.step_ms = static_cast<unsigned>(*integer_of(node));
        } else if (key == "fail_after_ms" && integer_of(node)) {
            card.fail_after_ns = *integer_of(node) * 1'000'000;
        } else if (key == "fail_with" && snd_config_get_string(node, &text) >= 0) {
            card.fail_code = std::string(text) == "EIO" ? -EIO : -ENODEV;
        } else if (key == "rate" && integer_of(node)) {
            rate = static_cast<unsigned>(*integer_of(node));
        } else if (key == "channels" && integer_of(node)) {
            channels = static_cast<unsigned>(*integer_of(node));
        } else if (key == "formats") {
            snd_config_iterator_t j = nullptr;
            snd_config_iterator_t after = nullptr;
            snd_config_for_each(j, after, node) {
                if (snd_config_get_string(snd_config_iterator_entry(j), &text) < 0 ||
                    snd_pcm_format_value(text) == SND_PCM_FORMAT_UNKNOWN) {
                    SNDERR("fake_card: unknown format");
                    return -EINVAL;
                }
                formats.push_back(static_cast<unsigned>(snd_pcm_format_value(text)));
            }
        } else {
            SNDERR("fake_card: unknown field %s", id);
            return -EINVAL;
        }
    }
    return 0;
}

int set_constraints(Card& card, unsigned rate, unsigned channels,
                    const std::vector<unsigned>& formats) {
    static constexpr std::array<unsigned, 2> ACCESS = {SND_PCM_ACCESS_RW_INTERLEAVED,
                                                       SND_PCM_ACCESS_MMAP_INTERLEAVED};
    snd_pcm_ioplug_t* io = &card.io;
    int code =
        snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, ACCESS.size(), ACCESS.data());
    if (code >= 0) {
        code = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT,
                                             static_cast<unsigned>(formats.size()), formats.data());
    }
    if (code >= 0) {
        code = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS,
                                               channels != 0 ? channels : 1,
                                               channels != 0 ? channels : MAX_CHANNELS);
    }
    if (code >= 0) {
        code = snd_pcm_ioplug_set_param_minmax(
            io, SND_PCM_IOPLUG_HW_RATE, rate != 0 ? rate : MIN_RATE, rate != 0 ? rate : MAX_RATE);
    }
    if (code >= 0) {
        code = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1U << 22U);
    }
    if (code >= 0) {
        code = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);
    }
    if (code >= 0) {
        code = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 256, 1U << 24U);
    }
    return code;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(fake_card) {
    static_cast<void>(root);
    if (stream != SND_PCM_STREAM_PLAYBACK) {
        return -EINVAL;  // a speaker only
    }
    auto* card = new Card;  // NOLINT(cppcoreguidelines-owning-memory): freed by card_close
    unsigned rate = 0;
    unsigned channels = 0;
    std::vector<unsigned> formats;
    int code = configure(*card, conf, rate, channels, formats);
    if (formats.empty()) {
        formats.assign(ALL_FORMATS.begin(), ALL_FORMATS.end());
    }
    card->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (code >= 0 && (card->timer < 0 || pipe2(card->hang_up.data(), O_CLOEXEC | O_NONBLOCK) < 0)) {
        code = -errno;
    }
    if (code < 0) {
        for (const int fd : {card->timer, card->hang_up[0], card->hang_up[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        delete card;  // NOLINT(cppcoreguidelines-owning-memory)
        return code;
    }
    card->io.version = SND_PCM_IOPLUG_VERSION;
    card->io.name = "thwack's fake card";
    card->io.callback = &CALLBACKS;
    card->io.private_data = card;
    card->io.mmap_rw = 1;  // alsa-lib keeps the ring buffer, which rewinds as a card's does
    card->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA | SND_PCM_IOPLUG_FLAG_MONOTONIC;
    card->io.poll_fd = card->timer;
    card->io.poll_events = POLLIN;
    code = snd_pcm_ioplug_create(&card->io, name, stream, mode);
    if (code < 0) {
        card_close(&card->io);
        return code;
    }
    code = set_constraints(*card, rate, channels, formats);
    if (code < 0) {
        snd_pcm_ioplug_delete(&card->io);
        return code;
    }
    *pcmp = card->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(fake_card)

}  // extern "C"
