// TEQT32Server as a real child process: settings replies, the colour probe
// of exactly 10 bytes, gamma and the authoring item in a movie file read
// back by ffprobe, fades and ducking written as tween tracks into a
// timeline file in place, a file that is no movie answered with an error,
// and the end of the program when its client is killed.

#include "TavoloExporter/Source/Exporter/steps/TEExportSettings.hpp"
#include "TavoloExporter/Source/Exporter/steps/TEExportSoundtrack.hpp"

#include "ToolFixtures.hpp"
#include "ServiceSupport.hpp"
#include "services/protocols/ServiceProtocols.hpp"
#include "testing/OrphanedService.hpp"

#include "fnd/BoxedValue.hpp"
#include "fnd/Data.hpp"
#include "fnd/Task.hpp"
#include "ipc/Proxy.hpp"
#include "media/AtomContainer.hpp"
#include "media/ExportSession.hpp"
#include "media/ExportSettings.hpp"
#include "media/Movie.hpp"
#include "media/MovieAttributes.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using media::fourCC;

// Gives each test its own service process and its own folder, so neither a broken service nor a
// leftover file carries over to the next test.
class ExportServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name together keep apart test programs that run side by
        // side and tests within one program.
        folder_ = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp")
            / ("te-server-" + std::to_string(::getpid()) + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
        launched_ = ipc::launchService(fnd::String(TE_QT32_SERVER), services::movieExportProtocol());
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // proxy without checking it.
        ASSERT_TRUE(launched_.proxy) << "TEQT32Server did not start";
    }
    void TearDown() override
    {
        // Lets go of the service first, then deletes the folder it was working in.
        launched_ = {};
        fs::remove_all(folder_);
    }
    ipc::Reply call(std::string_view selector, std::vector<fnd::Value> in) { return launched_.proxy->call(selector, std::move(in)); }
    std::string path(const std::string& name) const { return (folder_ / name).string(); }
    static fnd::Value size(double w, double h) { return fnd::Value(fnd::BoxedValue::valueWithSize({ w, h })); }

    fs::path folder_;
    ipc::Launched launched_;
};

// Builds the smallest settings container the tests need: one 'vide' atom under the root with the
// given children inside it. Each atom gets ID 1, the ID the lookups in this file ask for.
fnd::Ref<fnd::Data> settingsWith(std::initializer_list<std::pair<uint32_t, std::vector<uint8_t>>> children)
{
    auto container = media::AtomContainer::create();
    const auto vide = container->insertChild(media::kRootAtom, fourCC("vide"), 1, 0);
    for (const auto& [type, data] : children)
        container->insertChild(vide, type, 1, 0, data);
    return container->data();
}

} // namespace

TEST_F(ExportServer, SettingsReplies)
{
    // Without quality, rate or clean-area atoms: nil options.
    auto reply = call("analyzeExportSettings:andExtractFrameRate:movieOptions:andTrackOptions:", { fnd::Value(settingsWith({})) });
    ASSERT_TRUE(reply.delivered);
    // The three slots are the frame rate, the movie options and the track options, in that order.
    ASSERT_EQ(reply.out.size(), 3u);
    EXPECT_TRUE(reply.out[1].isNil());
    EXPECT_TRUE(reply.out[2].isNil());
    // A frame-rate field of 0 reads 30.
    reply = call("analyzeExportSettings:andExtractFrameRate:movieOptions:andTrackOptions:",
        { fnd::Value(settingsWith({ { fourCC("tprl"), std::vector<uint8_t>(12, 0) } })) });
    // The atom is twelve zero bytes, so its frame-rate field is 0 wherever it sits. The reply must
    // give the default and not a rate of 0.
    EXPECT_DOUBLE_EQ(reply.out.at(0).doubleValue(), 30.0);
    // Bytes that are no settings: an error, and the service goes on.
    const uint8_t junk[] = { 9, 9, 9 };
    // The refusal has to arrive as an error in the reply, with the connection still valid, and not
    // as a service that died on three odd bytes.
    reply = call("analyzeExportSettings:andExtractFrameRate:movieOptions:andTrackOptions:", { fnd::Value(fnd::Data::create(junk, 3)) });
    EXPECT_TRUE(reply.error);
    EXPECT_TRUE(launched_.proxy->isValid());

    const auto preset = media::exportPresetBytes(media::kPresetMPEG4H264);
    // The size has fractions on purpose, so that the width atom shows how it was rounded.
    reply = call("configureSettings:size:fps:writeToFileOptions:andTrackOptions:",
        { fnd::Value(fnd::Data::create(*preset)), size(639.5, 480.4), fnd::Value(25.0f), fnd::Value(), fnd::Value() });
    ASSERT_TRUE(reply.result.asData());
    auto container = media::AtomContainer::createWithData(*reply.result.asData());
    const auto vide = container->findChildByID(media::kRootAtom, fourCC("vide"), 1);
    // The width is stored as 16.16 fixed point, big-endian: 640 is 0x0280, shifted up by 16 bits.
    // 639.5 must therefore round up. Cutting it off would give 0x027F0000, and keeping the
    // fraction 0x027F8000.
    EXPECT_EQ(media::readBigEndian32(*container->atomData(container->findChildByID(vide, fourCC("wdth"), 1))), 0x02800000u);
    // No preset and no component: nil.
    reply = call("exportSettingsForPath:size:fps:writeToFileOptions:andTrackOptions:",
        { fnd::Value(), size(640, 480), fnd::Value(30.0f), fnd::Value(), fnd::Value() });
    EXPECT_TRUE(reply.delivered);
    // Having nothing to build from is no error: the call is delivered and its result is nil.
    EXPECT_TRUE(reply.result.isNil());
}

// Presets are read bounded: a regular file of at most 1 MiB. A device, a
// pipe, a folder or a larger file is refused at once with an error that
// says why, and the service goes on serving.
TEST_F(ExportServer, PresetsAreRegularFilesOfAtMostOneMebibyte)
{
    const auto preset = media::exportPresetBytes(media::kPresetMPEG4H264);
    const std::string good = path("PresetMPEG4_H264");
    // The stream is a temporary and closes at the end of the statement, so the preset is complete
    // on disk before the service is asked to read it.
    std::ofstream(good, std::ios::binary).write(reinterpret_cast<const char*>(preset->data()), std::streamsize(preset->size()));
    const std::string big = path("big-preset");
    std::ofstream(big).close();
    // One byte over the limit, 1048577 bytes, is the smallest size that must be refused. Only the
    // length matters, so nothing is written into the file.
    fs::resize_file(big, (size_t(1) << 20) + 1);
    const std::string pipe = path("pipe");
    // No writer ever opens this pipe. If the service opened it in blocking mode, the call would
    // wait without end instead of being refused.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Size, rate and options are the same in each call, so only the path decides between settings
    // and a refusal.
    const auto build = [&](const std::string& preset) {
        return call("exportSettingsForPath:size:fps:writeToFileOptions:andTrackOptions:",
            { fnd::Value(preset), size(640, 480), fnd::Value(30.0f), fnd::Value(), fnd::Value() });
    };
    // Pairs a path with the part of the reason that must appear. The service puts the path in
    // front, and for the missing file the system's own error text behind, so the check searches
    // within the text.
    struct Case {
        std::string path, reason;
    } refused[] = {
        { "/dev/zero", "is not a regular file" },
        { pipe, "is not a regular file" },
        { folder_.string(), "is not a regular file" },
        { big, "is larger than a preset can be (1 MiB)" },
        { path("missing"), "does not open" },
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.path);
        const ipc::Reply reply = build(c.path);
        // Asserted, because the next line reads through the error.
        ASSERT_TRUE(reply.error);
        EXPECT_NE(reply.error->reason.str().find(c.reason), std::string::npos) << reply.error->reason.str();
        EXPECT_TRUE(reply.result.isNil());
        EXPECT_TRUE(launched_.proxy->isValid());
    }
    // The same process that refused all the cases above must still turn a proper preset into
    // settings.
    const ipc::Reply reply = build(good);
    EXPECT_FALSE(reply.error);
    ASSERT_TRUE(reply.result.asData());
    auto container = media::AtomContainer::createWithData(*reply.result.asData());
    ASSERT_TRUE(container);
    const auto vide = container->findChildByID(media::kRootAtom, fourCC("vide"), 1);
    // 640 as 16.16 fixed point, which shows that the preset was adapted to the requested width and
    // not just passed through.
    EXPECT_EQ(media::readBigEndian32(*container->atomData(container->findChildByID(vide, fourCC("wdth"), 1))), 0x02800000u);
}

TEST_F(ExportServer, TheColourProbeAnswersTenBytes)
{
    // The attributes name only an MPEG-4 export and carry no settings, and the track options are
    // nil. The probe has to find its answer from these and the size.
    auto attributes = fnd::Dictionary::create({ { fnd::Value(media::QTMovieExport), fnd::Value(true) },
        { fnd::Value(media::QTMovieExportType), fnd::Value(int64_t(media::kExportTypeMPEG4)) } });
    const auto reply = call("colorSpaceAndColorInfoForSize:movieOptions:andTrackOptions::::",
        { size(64, 48), fnd::Value(attributes), fnd::Value() });
    ASSERT_TRUE(reply.delivered);
    EXPECT_TRUE(reply.result.boolValue());
    ASSERT_EQ(reply.out.size(), 3u);
    ASSERT_TRUE(reply.out[1].asData());
    // A four-byte code and three two-byte numbers packed without padding: 4 + 3 * 2 = 10.
    EXPECT_EQ(reply.out[1].asData()->length(), 10u);
    // The length alone would accept any ten bytes, so they must also parse back into a colour
    // record.
    EXPECT_TRUE(NCLCColorInfoImageDescriptionExtension::fromBytes(std::span(reply.out[1].asData()->bytes(), 10)));
    EXPECT_TRUE(reply.out[0].asData());
}

// Each step keeps what the file holds: the colour step's 'gama' survives the
// metadata step and the authoring item survives the colour step, in either
// order (the order of the export is colour, then metadata), also when a
// step runs again.
TEST_F(ExportServer, GammaAndTheAuthoringItemInAMovieFileInEitherOrder)
{
    NCLCColorInfoImageDescriptionExtension info { fourCC("nclc"), 1, 1, 1 };
    const auto bytes = info.bytes();
    // The type string spells out the packed layout, one 32-bit and three 16-bit unsigned fields.
    // The bytes come from info.bytes() and not from the struct's memory, which could hold padding.
    auto record = fnd::BoxedValue::create("{NCLCColorInfoImageDescriptionExtension=ISSS}", bytes.data(), bytes.size());
    const auto metadata = [&](const std::string& mov) { return call("addMetaDataToMovieAtPath:version:", { fnd::Value(mov), fnd::Value("159") }); };
    const auto colour = [&](const std::string& mov) {
        return call("setColorInfo:andGamma:ofMovieAtPath:", { fnd::Value(record), fnd::Value(2.2f), fnd::Value(mov) });
    };
    // A name, also used for the movie's file, and the steps to run on that file in order. The last
    // case repeats the metadata step to show that a second run does not spoil the gamma.
    struct Case {
        const char* name;
        std::vector<std::function<ipc::Reply(const std::string&)>> steps;
    } cases[] = {
        { "colour-then-metadata", { colour, metadata } },
        { "metadata-then-colour", { metadata, colour } },
        { "colour-then-metadata-twice", { colour, metadata, metadata } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mov = path(std::string(c.name) + ".mov");
        // Each case makes its own movie, so a gamma or tag left by an earlier case cannot satisfy
        // the checks.
        ASSERT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -frames:v 5 -c:v mjpeg "
            + mediatest::shellQuoted(mov)));
        for (const auto& step : c.steps) {
            // Each step opens the file that the one before it wrote, so whatever a step drops is
            // gone by the time of the checks below.
            const ipc::Reply reply = step(mov);
            EXPECT_TRUE(reply.delivered);
            EXPECT_FALSE(reply.error);
        }
        std::string out;
        ASSERT_TRUE(mediatest::runCommand("ffprobe -v error -show_format -of default=nw=1 " + mediatest::shellQuoted(mov), &out));
        // ffprobe prints metadata as TAG:key=value. The version sent as "159" must come back as
        // the ending of the value.
        EXPECT_NE(out.find(std::string("TAG:") + std::string(kTEAuthoringSoftwareMetadataKey)
                      + "=com.corvane.WendlowSlideshowExporter.version_159"),
            std::string::npos)
            << out;
        std::ifstream in(mov, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        // The atom is looked for in the raw bytes by its four-letter type, and its value follows
        // directly after those letters.
        const size_t at = text.find("gama");
        ASSERT_NE(at, std::string::npos);
        // Each byte goes through uint8_t first, because a plain char of 0x80 or more may be
        // negative and would spread its sign into the higher bits.
        const uint32_t fixed = uint32_t(uint8_t(text[at + 4])) << 24 | uint32_t(uint8_t(text[at + 5])) << 16
            | uint32_t(uint8_t(text[at + 6])) << 8 | uint8_t(text[at + 7]);
        // Gamma is stored as 16.16 fixed point: 2.2 * 65536 is about 144179.2, which rounds to
        // 144179, or 0x00023333.
        EXPECT_EQ(fixed, uint32_t(std::lround(2.2f * 65536.0)));
    }
}

TEST_F(ExportServer, FadesLandAsTweenTracksInTheTimelineFile)
{
    const std::string tone = path("tone.wav");
    ASSERT_TRUE(mediatest::writeTone(tone, 4.0, 48000, 2));
    auto movie = media::Movie::createEditable(600);
    auto sound = media::Movie::createWithFile(fnd::String(tone));
    auto track = movie->addTrack(*sound->trackObjects().at(0));
    // This display name matches the key "song-1" in the fading dictionary below, which ties the
    // envelope to the track.
    track->setAttribute(fnd::Value("song-1"), media::QTTrackDisplayNameAttribute);
    const std::string timeline = path("soundtrack.mov");
    // The timeline must be on disk before the call, since the service gets only its path and
    // rewrites that same file.
    ASSERT_TRUE(movie->writeToFile(fnd::String(timeline), nullptr));
    // Travels as the raw bytes of eight floats, so client and service have to share the same float
    // layout and byte order.
    const float envelope[8] = { 0, 0, 1, 1, 3, 1, 4, 0 };
    auto fading = fnd::Dictionary::create({ { fnd::Value("music"),
        fnd::Value(fnd::Dictionary::create({ { fnd::Value("song-1"), fnd::Value(fnd::Data::create(envelope, sizeof envelope)) } })) } });
    const auto reply = call("applyFadingAndDuckingToMovieAtPath:duration:fadeOutDuration:fadingInfos:duckingInfos:",
        { fnd::Value(timeline), fnd::Value(4.0), fnd::Value(1.0), fnd::Value(fading), fnd::Value() });
    EXPECT_FALSE(reply.error);
    // Opened anew from disk, so the checks see what the service wrote and not the movie object
    // built above.
    auto back = media::Movie::createWithFile(fnd::String(timeline));
    ASSERT_TRUE(back);
    int tweens = 0;
    // A track may come without media, so that is tested before its type is asked for.
    for (const auto& t : back->trackObjects())
        tweens += t->media() && t->media()->mediaType() == media::QTMediaTypeTween;
    EXPECT_EQ(tweens, 1);
    // The original sound track and the one tween track make two. A larger number would mean that
    // rewriting the file had duplicated something.
    EXPECT_EQ(back->trackObjects().size(), 2u);
}

TEST_F(ExportServer, AFileThatIsNoMovieIsAnsweredWithAnError)
{
    // The name ends in .mov while the content is plain text, so the refusal has to come from
    // reading the file and not from its name.
    const std::string text = path("notes.mov");
    std::ofstream(text) << "not a movie";
    for (const char* selector : { "addMetaDataToMovieAtPath:version:" }) {
        const auto reply = call(selector, { fnd::Value(text), fnd::Value("159") });
        EXPECT_TRUE(reply.delivered);
        ASSERT_TRUE(reply.error);
        EXPECT_NE(reply.error->reason.str().find("does not open as a movie"), std::string::npos);
    }
    // The fades step writes with a call of its own, so it is checked separately from the metadata
    // step.
    const auto reply = call("applyFadingAndDuckingToMovieAtPath:duration:fadeOutDuration:fadingInfos:duckingInfos:",
        { fnd::Value(text), fnd::Value(4.0), fnd::Value(1.0), fnd::Value(), fnd::Value() });
    EXPECT_TRUE(reply.error);
    // Both refused steps must have left the file alone: the text is still there, byte for byte.
    std::ifstream in(text);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "not a movie");
    EXPECT_TRUE(launched_.proxy->isValid());
}

// A tagged nil inside an argument is refused, and the request written
// behind it in the same write is answered.
TEST(ExportServerLife, ANilInsideAnArgumentIsRefusedAndTheNextRequestAnswered)
{
    // Talks to the service over a bare connection, because the test needs control over how the
    // requests are framed and written.
    ipctest::RawService raw = ipctest::startRaw(TE_QT32_SERVER, "RAW");
    ASSERT_TRUE(raw.task);
    const auto preset = media::exportPresetBytes(media::kPresetMPEG4H264);
    const auto size = fnd::BoxedValue::valueWithSize({ 640, 480 });
    // Both requests leave in a single write, so the second is already waiting when the first is
    // refused. A service that dropped its remaining input after a refusal would never answer it.
    const auto frames = ipctest::sendInOneWrite(raw,
        { { "addMetaDataToMovieAtPath:version:",
              fnd::Array::create({ fnd::Value(fnd::Array::create({ ipctest::taggedNil() })), fnd::Value("159") }) },
            { "configureSettings:size:fps:writeToFileOptions:andTrackOptions:",
                fnd::Array::create({ fnd::Value(fnd::Data::create(*preset)), fnd::Value(size), fnd::Value(25.0f), ipctest::taggedNil(),
                    ipctest::taggedNil() }) } });
    // One frame comes before the two answers, so the index of each answer equals the number of its
    // request.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(ipctest::isRefusal(*frames[1], 1));
    EXPECT_TRUE(ipctest::isReply(*frames[2], 2));
    // The second request also holds tagged nils, but as whole arguments, where they are allowed.
    // Only the one nested inside an argument's array is refused.
    EXPECT_TRUE(frames[2]->objectForKey(fnd::Value("r")).is<fnd::Data>());
    EXPECT_TRUE(raw.task->isRunning());
}

TEST(ExportServerLife, ItEndsWith255WhenItsClientIsKilled)
{
    // Starts a client that in turn starts the service, so the client can be killed while the test
    // lives on to watch the service end.
    lumtest::OrphanedService run;
    ASSERT_TRUE(run.start(IPC_TEST_CLIENT, { fnd::String(TE_QT32_SERVER), fnd::String("TEQT32Server") }));
    // The first line must hold a process id. An empty line or "none" is caught here, before
    // std::stoi would throw on it.
    ASSERT_FALSE(run.firstLine().empty());
    ASSERT_NE(run.firstLine(), "none");
    EXPECT_EQ(run.killClientAndWaitFor(pid_t(std::stoi(run.firstLine()))), 255);
}
