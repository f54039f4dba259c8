// Opening, playing and closing the audio output on a scripted device layer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string_view>

#include "audio/audio_output.hpp"
#include "support/appending_audio_host.hpp"
#include "support/sample_clip.hpp"
#include "support/simulated_audio_host.hpp"
#include "support/stream_instants.hpp"

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

const DeviceError GONE = DeviceError::not_available();
const DeviceError UNSUPPORTED_CONFIG{DeviceErrorKind::StreamConfigNotSupported, {}};
// The simulated streams' frames are heard from this clock's start on, one after another.
const StreamInstants CLOCK{48'000};
// For tests that render without timing: a clip then starts with the next buffer whatever instant
// its key carries, so the clock's start does for all of them.
const Instant KEY = CLOCK.start;

// Collects the output's lines; the output thread writes too.
class Lines {
  public:
    // The returned sink points at this object, so a Lines must be declared before the output that
    // holds it: a dropped output still writes its closing notice. The text is copied because a
    // view owns nothing.
    LineSink sink() {
        return [this](std::string_view line) {
            const std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        };
    }
    // Returns a copy made under the lock, so a test compares a fixed snapshot while the sink may
    // go on writing.
    std::vector<std::string> all() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Sets the id alone. The tests lean on the other defaults: a usable adapter name and a format of 2
// channels, 48,000 Hz, F32, as the build calls they expect show.
SimulatedDevice device(std::string id) {
    SimulatedDevice made;
    made.id = std::move(id);
    return made;
}

// Refuses every config, so only the search's later steps can open the device.
std::optional<DeviceError> refuse_all(const OutputConfig& /*config*/) {
    return UNSUPPORTED_CONFIG;
}

TEST(OpenDefault, WithoutAnyDeviceFailsWithNoDeviceAndWritesNothing) {
    SimulatedAudioHost host;
    Lines lines;
    auto output = AudioOutput::open_default(host, lines.sink());
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().text(), "NoDevice");
    // An empty list is no failure to list, so nothing is written; compare the test where listing
    // itself fails.
    EXPECT_THAT(lines.all(), IsEmpty());
    EXPECT_THAT(host.calls(), ElementsAre("default", "list"));
}

TEST(OpenDefault, OpensTheDefaultDeviceInItsOwnFormatWithATwentiethOfASecondBuffer) {
    SimulatedAudioHost host;
    host.devices = {device("a"), device("b")};
    host.devices[1].format = {2, 48'000, SampleEncoding::F32};
    host.default_id = "b";
    Lines lines;
    auto output = AudioOutput::open_default(host, lines.sink());
    ASSERT_TRUE(output) << output.error().text();
    // A twentieth of 48,000 frames is 2,400; the config asks for 2,048, the power of two just
    // below.
    EXPECT_EQ(host.last_stream()->config(), (OutputConfig{2, 48'000, 2'048, SampleEncoding::F32}));
    // No "list" and no "describe": the search over all devices begins only once the default has
    // failed.
    EXPECT_THAT(host.calls(),
                ElementsAre("default", "format b", "build b 2ch 48000Hz F32 2048", "start b"));
    EXPECT_TRUE(host.last_stream()->started());
    EXPECT_THAT(lines.all(), IsEmpty());
}

TEST(OpenDefault, FallsBackSilentlyToAnotherDeviceWhenTheDefaultFails) {
    SimulatedAudioHost host;
    host.devices = {device("a"), device("b")};
    // The default fails as its format is read, before any build. The search asks it again and gets
    // the same failure, then goes on to b.
    host.devices[0].format_error = GONE;
    host.devices[1].format = {1, 44'100, SampleEncoding::I16};
    host.default_id = "a";
    Lines lines;
    auto output = AudioOutput::open_default(host, lines.sink());
    ASSERT_TRUE(output) << output.error().text();
    // A twentieth of 44,100 is 2,205, so this rate also ends at 2,048 frames.
    EXPECT_EQ(host.last_stream()->config(), (OutputConfig{1, 44'100, 2'048, SampleEncoding::I16}));
    // The default device comes up again in its own place in the list.
    EXPECT_THAT(host.calls(),
                ElementsAre("default", "format a", "list", "describe a", "format a", "describe b",
                            "format b", "build b 1ch 44100Hz I16 2048", "start b"));
    EXPECT_THAT(lines.all(), IsEmpty());
}

TEST(OpenDefault, AFailedListWritesOneLineAndReturnsTheFirstFailure) {
    SimulatedAudioHost host;
    host.devices = {device("a")};
    host.devices[0].format_error = DeviceError{DeviceErrorKind::StreamTypeNotSupported, {}};
    host.default_id = "a";
    host.list_error = DeviceError::backend("Access denied.");
    Lines lines;
    auto output = AudioOutput::open_default(host, lines.sink());
    ASSERT_FALSE(output);
    // The caller gets the default device's failure, not the listing's. The prefix tells which step
    // failed: here reading the default format, elsewhere BuildError or PlayError.
    EXPECT_EQ(output.error().text(), "DefaultSinkConfigError(StreamTypeNotSupported)");
    EXPECT_THAT(lines.all(), ElementsAre("error getting list of output devices: A backend-specific "
                                         "error has occurred: Access denied.\n"));
}

TEST(OpenDefault, SkipsDevicesWithoutAUsableAdapterName) {
    SimulatedAudioHost host;
    host.devices = {device("null-card"), device("nameless"), device("mute"), device("nully"),
                    device("ok")};
    // The first three devices are dropped on their description alone, so the calls show a
    // "describe" for each of them but no "format".
    host.devices[0].adapter_name = "null";
    host.devices[1].adapter_name = std::nullopt;
    host.devices[2].describe_error = GONE;
    host.devices[3].adapter_name = "Null";  // only exactly "null" is skipped
    // Without this the search would stop at nully and never reach ok. The "format nully" call
    // proves that its name was accepted.
    host.devices[3].format_error = GONE;
    Lines lines;
    auto output = AudioOutput::open_default(host, lines.sink());
    ASSERT_TRUE(output) << output.error().text();
    EXPECT_EQ(host.last_stream()->device_id(), "ok");
    EXPECT_THAT(host.calls(),
                ElementsAre("default", "list", "describe null-card", "describe nameless",
                            "describe mute", "describe nully", "format nully", "describe ok",
                            "format ok", "build ok 2ch 48000Hz F32 2048", "start ok"));
}

TEST(OpenDefault, TriesRangesInPreferenceOrderWithUpToThreeRatesEach) {
    SimulatedAudioHost host;
    host.devices = {device("a")};
    SimulatedDevice& a = host.devices[0];
    // Listed from least to most preferred, so the calls below also prove the sorting: stereo F32,
    // then stereo I16, then mono I16.
    a.ranges = {{1, 8'000, 96'000, SampleEncoding::I16},
                {2, 48'000, 48'000, SampleEncoding::I16},
                {2, 22'050, 44'100, SampleEncoding::F32}};
    // Only mono at the range's lowest rate opens.
    a.build_error = [](const OutputConfig& config) -> std::optional<DeviceError> {
        // The one config accepted is the very last the search reaches, so every earlier attempt
        // shows up in the calls.
        if (config.channels == 1 && config.sample_rate == 8'000) {
            return std::nullopt;
        }
        return UNSUPPORTED_CONFIG;
    };
    Lines lines;
    auto output = AudioOutput::open_default(host, lines.sink());
    ASSERT_TRUE(output) << output.error().text();
    // Only the attempt with the device's own format asks for 2,048 frames. Those made from ranges
    // leave the buffer size unset, which the call log prints as "default".
    EXPECT_EQ(host.last_stream()->config(),
              (OutputConfig{1, 8'000, std::nullopt, SampleEncoding::I16}));
    // The stereo I16 range starts and ends at 48,000 Hz, so its highest and lowest rates are the
    // same and it is built twice. The F32 range ends at 44,100 Hz, so that rate comes first as the
    // highest and not again as the middle one.
    EXPECT_THAT(host.calls(),
                ElementsAre("default", "list", "describe a", "format a",
                            "build a 2ch 48000Hz F32 2048", "ranges a",
                            // 44,100 Hz is tried only strictly inside a range.
                            "build a 2ch 44100Hz F32 default", "build a 2ch 22050Hz F32 default",
                            "build a 2ch 48000Hz I16 default", "build a 2ch 48000Hz I16 default",
                            "build a 1ch 96000Hz I16 default", "build a 1ch 44100Hz I16 default",
                            "build a 1ch 8000Hz I16 default", "start a"));
    EXPECT_THAT(lines.all(), IsEmpty());
}

TEST(OpenDefault, ReturnsTheFirstFailureWhenTheSearchFindsNothing) {
    SimulatedAudioHost host;
    // Each device fails in another way: a when built, b on its default format and on its only
    // range, c on its format and on reading its ranges. The error from a wins because a was tried
    // first, as the default.
    host.devices = {device("a"), device("b"), device("c")};
    host.default_id = "a";
    host.devices[0].build_error = [](const OutputConfig&) -> std::optional<DeviceError> {
        return DeviceError::backend("Device busy");
    };
    host.devices[1].build_error = refuse_all;
    host.devices[1].ranges = {{2, 44'100, 44'100, SampleEncoding::F32}};
    host.devices[2].ranges_error = DeviceError{DeviceErrorKind::InvalidArgument, {}};
    // With no encoding the default format cannot be built, which leaves c only its ranges, and
    // those fail to load.
    host.devices[2].format.encoding = std::nullopt;
    Lines lines;
    auto output = AudioOutput::open_default(host, lines.sink());
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().text(), R"(BuildError(BackendSpecific("Device busy")))");
    EXPECT_THAT(lines.all(), IsEmpty());
}

TEST(OpenDefault, ADefaultFormatOutsideTheMixersEncodingsIsAnUnsupportedSampleFormat) {
    SimulatedAudioHost host;
    host.devices = {device("a")};
    host.devices[0].format.encoding = std::nullopt;
    // Keeps the search from trying the device a second time: the calls end at "describe a".
    host.devices[0].adapter_name = "null";
    host.default_id = "a";
    Lines lines;
    auto output = AudioOutput::open_default(host, lines.sink());
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().text(), "UnsupportedSampleFormat");
    EXPECT_THAT(host.calls(), ElementsAre("default", "format a", "list", "describe a"));
}

TEST(OpenDefault, AFailedStartReleasesTheStreamAndIsAPlayError) {
    SimulatedAudioHost host;
    host.devices = {device("a")};
    host.devices[0].start_error = DeviceError::backend("The device is in use.");
    // The search skips a nameless device, so no second stream is built and last_stream() is the
    // one that failed to start.
    host.devices[0].adapter_name = std::nullopt;
    host.default_id = "a";
    Lines lines;
    auto output = AudioOutput::open_default(host, lines.sink());
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().text(), R"(PlayError(BackendSpecific("The device is in use.")))");
    // "stop a" comes before "list": the failed stream is released before the search starts, so it
    // cannot hold a device the search may want to open.
    EXPECT_THAT(host.calls(), ElementsAre("default", "format a", "build a 2ch 48000Hz F32 2048",
                                          "start a", "stop a", "list", "describe a"));
    EXPECT_TRUE(host.last_stream()->stopped());
    // The feed must go too, or the failed stream would keep the mixer's output side alive.
    EXPECT_FALSE(host.last_stream()->feed_alive());
}

TEST(OpenDefault, AFormatWithoutChannelsOrRateIsNeverBuilt) {
    for (const DeviceFormat format :
         {DeviceFormat{0, 48'000, SampleEncoding::F32}, DeviceFormat{2, 0, SampleEncoding::F32}}) {
        // A new host for each format, so that the empty stream list below speaks for this format
        // alone.
        SimulatedAudioHost host;
        host.devices = {device("a")};
        host.devices[0].format = format;
        host.default_id = "a";
        Lines lines;
        auto output = AudioOutput::open_default(host, lines.sink());
        ASSERT_FALSE(output);
        // The same error a device gives when it refuses a config, though here no device was asked
        // to build one.
        EXPECT_EQ(output.error().text(), "BuildError(StreamConfigNotSupported)");
        EXPECT_TRUE(host.streams().empty());
    }
}

struct OrderCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique among the cases.
    std::string name;
    std::vector<FormatRange> ranges;
    std::vector<std::size_t> expected;  // indexes into ranges, most preferred first
};

class PreferenceOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(PreferenceOrder, SortsStablyByTheSixRules) {
    // Sorts a copy. The expected indexes refer to the parameter's own order, which has to stay as
    // written.
    std::vector<FormatRange> sorted = GetParam().ranges;
    sort_by_preference(sorted);
    std::vector<FormatRange> expected;
    for (const std::size_t index : GetParam().expected) {
        expected.push_back(GetParam().ranges[index]);
    }
    // Compares whole ranges, so two identical ranges swapped by the sort would go unseen. Cases
    // about ties therefore use ranges that differ in some field.
    EXPECT_THAT(sorted, ElementsAreArray(expected));
}

using E = SampleEncoding;
// Channels decide before encoding: in the first case stereo I16 comes before mono F32, and 6 and 8
// channels tie. A range's ends count as holding 44,100 Hz: of the third case's ranges, 44,100 to
// 96,000 and 8,000 to 44,100 lead in that order by top rate, then 192,000 beats 22,050. In the
// last case mono F32 comes last despite its encoding and its wide range, while the stereo ranges
// go F32, I32, I16.
INSTANTIATE_TEST_SUITE_P(Rules, PreferenceOrder,
                         testing::Values(OrderCase{"StereoThenMonoThenMoreChannelsFirst",
                                                   {{6, 48'000, 48'000, E::F32},
                                                    {1, 48'000, 48'000, E::F32},
                                                    {8, 48'000, 48'000, E::F32},
                                                    {2, 48'000, 48'000, E::I16}},
                                                   {3, 1, 2, 0}},
                                         OrderCase{"EncodingRanks",
                                                   {{2, 48'000, 48'000, E::U8},
                                                    {2, 48'000, 48'000, E::U16},
                                                    {2, 48'000, 48'000, E::I16},
                                                    {2, 48'000, 48'000, E::U24},
                                                    {2, 48'000, 48'000, E::I24},
                                                    {2, 48'000, 48'000, E::U32},
                                                    {2, 48'000, 48'000, E::I32},
                                                    {2, 48'000, 48'000, E::F32},
                                                    {2, 48'000, 48'000, E::F64},
                                                    {2, 48'000, 48'000, std::nullopt}},
                                                   // The unranked ones tie and keep their order.
                                                   {7, 6, 5, 4, 3, 2, 1, 0, 8, 9}},
                                         OrderCase{"RangesWithCdRateFirstThenHigherTopRate",
                                                   {{2, 48'000, 192'000, E::F32},
                                                    {2, 8'000, 44'100, E::F32},
                                                    {2, 44'100, 96'000, E::F32},
                                                    {2, 8'000, 22'050, E::F32}},
                                                   {2, 1, 0, 3}},
                                         OrderCase{"EqualRangesKeepTheirOrder",
                                                   {{2, 44'100, 48'000, E::I64},
                                                    {2, 44'100, 48'000, E::I8},
                                                    {2, 44'100, 48'000, E::U64}},
                                                   {0, 1, 2}},
                                         OrderCase{"EarlierRulesDecideFirst",
                                                   {{2, 8'000, 22'050, E::I16},
                                                    {1, 8'000, 192'000, E::F32},
                                                    {2, 8'000, 192'000, E::I32},
                                                    {2, 96'000, 96'000, E::F32}},
                                                   {3, 2, 0, 1}}),
                         [](const testing::TestParamInfo<OrderCase>& info) {
                             return info.param.name;
                         });

TEST(RatesToTry, HighestThenCdRateWhenStrictlyInsideThenLowest) {
    EXPECT_THAT(rates_to_try({2, 8'000, 96'000, E::F32}), ElementsAre(96'000, 44'100, 8'000));
    // Here 44,100 Hz is the range's lowest rate, so it is tried once, as the lowest, and not also
    // as the middle one.
    EXPECT_THAT(rates_to_try({2, 44'100, 96'000, E::F32}), ElementsAre(96'000, 44'100));
    EXPECT_THAT(rates_to_try({2, 8'000, 44'100, E::F32}), ElementsAre(44'100, 8'000));
    // The highest and lowest rates are both given even when equal, so a range of one rate yields
    // it twice.
    EXPECT_THAT(rates_to_try({2, 48'000, 48'000, E::F32}), ElementsAre(48'000, 48'000));
}

// An output open on one simulated stereo 48 kHz float device.
class OpenOutput : public testing::Test {
  protected:
    void SetUp() override {
        host.devices = {device("a")};
        // More than the 2,000 frames the placement tests have queued at most.
        host.devices[0].history_frames = 4'096;
        host.default_id = "a";
        auto opened = AudioOutput::open_default(host, lines.sink());
        ASSERT_TRUE(opened) << opened.error().text();
        // Moving leaves the local result with nothing to close, so its end of scope writes no
        // notice.
        output.emplace(std::move(opened).value());
        // Shared with the fixture, so a test can still ask the stream about its state once the
        // output has closed.
        stream = host.last_stream();
    }

    SimulatedAudioHost host;
    // Declared before the output and so destroyed after it: an output still open at the end of a
    // test writes its notice here.
    Lines lines;
    std::optional<AudioOutput> output;
    std::shared_ptr<SimulatedStream> stream;
    // Two stereo frames, left sample first: 0.5 and -0.25, then 1.0 and 0.75.
    SoundClip clip = make_clip(2, 48'000, {0.5F, -0.25F, 1.0F, 0.75F});
};

TEST_F(OpenOutput, PlayedClipsReachTheDeviceAtTheirVolume) {
    output->play(clip, 0.8F, KEY);
    // One frame more than the clip has, to show that silence follows its end.
    const auto samples = stream->render_f32(3);
    ASSERT_TRUE(samples);
    EXPECT_THAT(*samples,
                ElementsAre(0.5F * 0.8F, -0.25F * 0.8F, 1.0F * 0.8F, 0.75F * 0.8F, 0.0F, 0.0F));
    EXPECT_EQ(output->late_starts(), 0U) << "a stream that tells no timing counts nothing late";
}

// The output thread never frees: an ended voice goes back to the main thread, which frees it
// at its next play, or when the output closes.
TEST_F(OpenOutput, AnEndedVoiceIsFreedByTheNextPlayOrByClosing) {
    const SoundClip other = make_clip(2, 48'000, {0.125F, 0.125F});
    output->play(clip, 0.8F, KEY);
    ASSERT_TRUE(stream->render(3));
    // One owner is this test's clip, the other the voice that played it.
    EXPECT_EQ(clip.samples.use_count(), 2) << "ended, handed back, not yet freed";
    output->play(other, 0.8F, KEY);
    EXPECT_EQ(clip.samples.use_count(), 1) << "freed by the play that followed";
    // The clip has one frame, so two frames play it past its end and hand the voice back.
    ASSERT_TRUE(stream->render(2));
    EXPECT_EQ(other.samples.use_count(), 2);
    output->close();
    EXPECT_EQ(other.samples.use_count(), 1) << "freed as the output closed";
}

TEST_F(OpenOutput, CloseWritesTheNoticeOnceAndDropsWaitingVoices) {
    output->play(clip, 0.8F, KEY);
    // Nothing was rendered since play, so the voice is still waiting for the output thread.
    output->close();
    EXPECT_THAT(lines.all(), ElementsAre(std::string(CLOSING_NOTICE)));
    EXPECT_TRUE(stream->stopped());
    EXPECT_EQ(clip.samples.use_count(), 1) << "the waiting voice is freed when the output closes";
    // Neither a second close nor the destruction of a closed output may write the notice again.
    output->close();
    output.reset();
    EXPECT_THAT(lines.all(), ElementsAre(std::string(CLOSING_NOTICE)));
    EXPECT_EQ(host.calls().back(), "stop a");
}

TEST_F(OpenOutput, TheNoticeIsOneLineWrittenWhileTheStreamStillRuns) {
    SimulatedAudioHost other;
    other.devices = {device("b")};
    other.default_id = "b";
    // Captured by reference and filled only after opening, since the sink must exist before the
    // stream does. This relies on opening writing no line.
    std::shared_ptr<SimulatedStream> other_stream;
    std::vector<bool> stopped_at_write;
    auto opened = AudioOutput::open_default(other, [&](std::string_view line) {
        stopped_at_write.push_back(other_stream->stopped());
        // The first line break is also the last character, so there is exactly one.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
    });
    ASSERT_TRUE(opened);
    other_stream = other.last_stream();
    opened->close();
    // A single entry, and false: the notice is written once, and before close stops the stream.
    EXPECT_THAT(stopped_at_write, ElementsAre(false));
    EXPECT_TRUE(other_stream->stopped());
}

// A terminal 80 columns wide shows the notice on one row: printable ASCII, one character
// per column, and a single line break at its end.
TEST(ClosingNotice, FitsOneRowOfAnEightyColumnTerminal) {
    // Must come first: for an empty notice, find gives npos and size() - 1 wraps round to the same
    // value, so the next check would pass.
    ASSERT_FALSE(CLOSING_NOTICE.empty());
    EXPECT_EQ(CLOSING_NOTICE.find('\n'), CLOSING_NOTICE.size() - 1);
    const std::string_view text = CLOSING_NOTICE.substr(0, CLOSING_NOTICE.size() - 1);
    EXPECT_LE(text.size(), 80U);
    for (const char c : text) {
        // The cast prints the character's code, as the character itself might not be visible.
        EXPECT_TRUE(c >= ' ' && c <= '~') << "not one column: " << static_cast<int>(c);
    }
}

TEST_F(OpenOutput, DroppingAnOpenOutputClosesIt) {
    output.reset();
    EXPECT_THAT(lines.all(), ElementsAre(std::string(CLOSING_NOTICE)));
    EXPECT_TRUE(stream->stopped());
}

TEST_F(OpenOutput, AFaultWritesOneLineThenPlayFreesItsVoiceAtOnce) {
    stream->fault(GONE);
    // Only the first fault is told; this one must leave no line.
    stream->fault(DeviceError::backend("again"));
    EXPECT_THAT(lines.all(), ElementsAre("audio stream error: The requested device is no longer "
                                         "available. For example, it has been unplugged.\n"));
    EXPECT_FALSE(stream->render(16)) << "a faulted stream renders nothing more";

    output->play(clip, 0.8F, KEY);
    // With no output thread left to play the voice or hand it back, play frees it before
    // returning.
    EXPECT_EQ(clip.samples.use_count(), 1) << "the mixer's output side is gone";

    output->close();
    EXPECT_THAT(lines.all().back(), std::string(CLOSING_NOTICE));
    // The fault's line and the notice: closing after a fault still writes the notice.
    EXPECT_EQ(lines.all().size(), 2U);
}

TEST_F(OpenOutput, BackendFaultsCarryTheSystemsText) {
    stream->fault(DeviceError::backend("Broken pipe"));
    EXPECT_THAT(
        lines.all(),
        ElementsAre("audio stream error: A backend-specific error has occurred: Broken pipe\n"));
}

TEST_F(OpenOutput, MovingTheOutputMovesTheStreamAndTheNotice) {
    AudioOutput moved = std::move(*output);
    output.reset();
    EXPECT_THAT(lines.all(), IsEmpty()) << "a moved-from output has nothing to close";
    // The stream was opened before the move and still plays what the new owner is given. At volume
    // 1.0 the first sample stays 0.5.
    moved.play(clip, 1.0F, KEY);
    EXPECT_EQ(stream->render_f32(2)->front(), 0.5F);
    moved.close();
    EXPECT_THAT(lines.all(), ElementsAre(std::string(CLOSING_NOTICE)));
}

}  // namespace

// A played clip is timed from its key: the stream tells when each buffer is heard and its
// constant delay (5 ms here, 240 frames), and the clip starts at the frame heard that long
// after the key.
class TimedOutput : public OpenOutput {
  protected:
    static constexpr std::size_t STEREO = 2;
    static constexpr std::size_t DELAY_FRAMES = 240;

    // Where in everything written the clip's first frame landed (it is loud; the rest of
    // the stream is silent).
    std::optional<std::size_t> first_loud_frame() const {
        // Samples are interleaved, so a frame's left sample sits at twice its index. The left
        // channel alone is enough, as the long clip is equally loud in both.
        const std::vector<float> written = stream->written_f32();
        for (std::size_t frame = 0; frame * STEREO < written.size(); ++frame) {
            if (written[frame * STEREO] != 0.0F) {
                return frame;
            }
        }
        return std::nullopt;
    }

    // Whole and once: the clip's frames from `from` on, nothing doubled.
    void expect_whole_from(std::size_t from) const {
        const std::vector<float> written = stream->written_f32();
        // Stops at the clip's 3,000 frames or at what was written, whichever comes first: from 540
        // with 1,500 frames written, it checks 540 to 1,499.
        const std::size_t end = std::min(from + 3'000, written.size() / STEREO);
        for (std::size_t frame = from; frame < end; ++frame) {
            // 0.5 at volume 0.8, so callers must play the long clip at 0.8. A part mixed in twice
            // would read 0.8, a gap 0.
            ASSERT_EQ(written[frame * STEREO], 0.4F) << "frame " << frame;
        }
    }

    // 3,000 frames, long enough that no test below renders past its end.
    SoundClip long_clip = make_clip(2, 48'000, std::vector<float>(2 * 3'000, 0.5F));
};

TEST_F(TimedOutput, AHitStartsAtTheFrameHeardTheStreamsDelayAfterItsKey) {
    ASSERT_TRUE(stream->render(400, CLOCK.timing_at(0)));
    // The key came 300 frames into the stream: due at 540, after the next buffer.
    output->play(long_clip, 0.8F, CLOCK.heard(300));
    // This buffer covers frames 400 to 499, so a hit due at 540 has to stay waiting.
    ASSERT_TRUE(stream->render(100, CLOCK.timing_at(400)));
    EXPECT_EQ(first_loud_frame(), std::nullopt) << "not due yet";
    // Frames 500 to 1,499: the clip must begin 40 frames into the buffer, not at its start.
    ASSERT_TRUE(stream->render(1'000, CLOCK.timing_at(500)));
    EXPECT_EQ(first_loud_frame(), 300 + DELAY_FRAMES);
    expect_whole_from(300 + DELAY_FRAMES);
    EXPECT_EQ(output->late_starts(), 0U);
}

TEST_F(TimedOutput, AHitPlacedInTheQueueStartsAtItsDueFrameThere) {
    struct Case {
        const char* name;
        std::size_t key_frame;   // when the key was read, as a stream frame
        std::size_t changeable;  // the first frame the stream can still change
        std::size_t starts_at;
        std::uint64_t late;
    };
    constexpr std::size_t QUEUED = 2'000;
    // With 240 frames of delay the hits are due at 1,140, 1,000, 1,999 and 940. The first three
    // lie between the first changeable frame and the queue's end and start on time. The last is
    // due before 1,300, so it starts there and counts as late.
    for (const Case& c : {Case{"due inside what can change", 900, 1'000, 900 + DELAY_FRAMES, 0},
                          Case{"due at the first frame that can change", 760, 1'000, 1'000, 0},
                          Case{"due at the queue's last frame", 1'759, 1'500, 1'999, 0},
                          Case{"due before what can change: late", 700, 1'300, 1'300, 1}}) {
        // Opens a new output and stream for each case, so written frames and late starts count
        // from zero. The first pass replaces the output the fixture had already opened.
        SetUp();
        ASSERT_TRUE(stream->render(QUEUED, CLOCK.timing_at(0)));
        output->play(long_clip, 0.8F, CLOCK.heard(c.key_frame));
        EXPECT_EQ(stream->voices_waiting(), 1) << "play tells the stream at once";
        // Offers the queue's tail for rewriting: with 1,000 as the first changeable frame, the
        // last 1,000 of the 2,000 queued frames.
        EXPECT_TRUE(stream->place(QUEUED - c.changeable, CLOCK.timing_at(c.changeable))) << c.name;
        // Renders on past the queue, where the clip must continue without a seam. In the third
        // case one frame lies in the queue and the rest comes from here.
        ASSERT_TRUE(stream->render(1'000, CLOCK.timing_at(QUEUED)));
        EXPECT_EQ(first_loud_frame(), c.starts_at) << c.name;
        expect_whole_from(c.starts_at);
        EXPECT_EQ(output->late_starts(), c.late) << c.name;
        output.reset();
    }
}

TEST_F(TimedOutput, AHitDueBeyondTheQueueWaitsForTheRenderThatReachesItsFrame) {
    ASSERT_TRUE(stream->render(1'000, CLOCK.timing_at(0)));
    output->play(long_clip, 0.8F, CLOCK.heard(900));  // due at 1,140
    // Offers frames 900 to 999, all before the due frame. Nothing is placed and the voice keeps
    // waiting.
    EXPECT_FALSE(stream->place(100, CLOCK.timing_at(900)));
    ASSERT_TRUE(stream->render(500, CLOCK.timing_at(1'000)));
    EXPECT_EQ(first_loud_frame(), 1'140U);
    EXPECT_EQ(output->late_starts(), 0U);
}

TEST_F(TimedOutput, AQueueThatRanShortTakesTheHitAtTheNextRenderCountedLate) {
    ASSERT_TRUE(stream->render(2'000, CLOCK.timing_at(0)));
    // Due inside the 2,000 frames already rendered, so the next render can only start it late, at
    // frame 2,000.
    output->play(long_clip, 0.8F, CLOCK.heard(1'000));  // due at 1,240
    // The device has taken everything: nothing left to change, nothing placed.
    ASSERT_TRUE(stream->render(100, CLOCK.timing_at(2'000)));
    EXPECT_EQ(first_loud_frame(), 2'000U);
    EXPECT_EQ(output->late_starts(), 1U);
    EXPECT_FALSE(stream->place(100, CLOCK.timing_at(2'000))) << "and it is not placed again";
}

TEST(AppendedOutput, NeverPlacesAHitAndStartsItAtTheNextRender) {
    auto simulated = std::make_unique<SimulatedAudioHost>();
    // Stays valid after the pointer is moved into the wrapping host, since the simulated host
    // itself does not move.
    SimulatedAudioHost& inner = *simulated;
    inner.devices = {device("a")};
    inner.devices[0].history_frames = 4'096;
    inner.default_id = "a";
    AppendingAudioHost host(std::move(simulated));
    auto output = AudioOutput::open_default(host, {});
    ASSERT_TRUE(output);
    const auto stream = inner.last_stream();
    ASSERT_TRUE(stream->render(2'000, CLOCK.timing_at(0)));
    // Due at frame 240, far behind the 2,000 already rendered: an output that is told timing would
    // count this hit late. The clip is a temporary, so the voice must hold the samples itself.
    output->play(make_clip(2, 48'000, std::vector<float>(200, 0.5F)), 0.8F, CLOCK.heard(0));
    EXPECT_FALSE(stream->place(1'000, CLOCK.timing_at(1'000)));
    const auto next = stream->render_f32(1, CLOCK.timing_at(2'000));
    ASSERT_TRUE(next);
    // The clip's first sample, 0.5 at volume 0.8, opens the buffer, so the hit starts there with
    // no offset.
    EXPECT_EQ((*next)[0], 0.4F);
    EXPECT_EQ(output->late_starts(), 0U) << "it is told no timing, so nothing is late";
}
