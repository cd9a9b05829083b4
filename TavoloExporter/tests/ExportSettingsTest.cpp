// The settings steps: reading frame rate, quality and clean area from
// settings bytes; building and configuring settings for a size and rate;
// malformed bytes refused; the colour probe; gamma and the metadata item in
// a movie file read back by ffprobe.

#include "TavoloExporter/Source/Exporter/steps/TEExportSettings.hpp"

#include "ToolFixtures.hpp"
#include "ToolReader.hpp"

#include "cg/ColorSpace.hpp"
#include "fnd/Data.hpp"
#include "media/AtomContainer.hpp"
#include "media/ExportSession.hpp"
#include "media/ExportSettings.hpp"
#include "media/Media.hpp"
#include "media/Movie.hpp"
#include "media/MovieAttributes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using media::fourCC;

// Settings bytes with the 'vide' children given (type, data).
fnd::Ref<fnd::Data> settingsWith(std::initializer_list<std::pair<uint32_t, std::vector<uint8_t>>> children)
{
    // Each child is inserted under 'vide' with ID 1, the same ID that child() looks up. The bytes
    // are taken only after the last insert.
    auto container = media::AtomContainer::create();
    const auto vide = container->insertChild(media::kRootAtom, fourCC("vide"), 1, 0);
    for (const auto& [type, data] : children)
        container->insertChild(vide, type, 1, 0, data);
    return container->data();
}

// A 12-byte temporal record, zero except for the rate, which is a big-endian 16.16 number in bytes
// 4 to 7. For example 0x001E0000 is stored there as 00 1E 00 00, which is 30 frames a second.
std::vector<uint8_t> tprl(uint32_t rate)
{
    std::vector<uint8_t> data(12, 0);
    const auto be = media::bigEndian32(rate);
    std::copy(be.begin(), be.end(), data.begin() + 4);
    return data;
}

// A 14-byte spatial record with the quality as a big-endian number in its last four bytes, 10 to
// 13. A shorter record cannot hold it.
std::vector<uint8_t> sptl(uint32_t quality)
{
    std::vector<uint8_t> data(14, 0);
    const auto be = media::bigEndian32(quality);
    std::copy(be.begin(), be.end(), data.begin() + 10);
    return data;
}

// The payload of a 'vide' child of settings bytes.
std::vector<uint8_t> child(const fnd::Data& settings, uint32_t type)
{
    auto container = media::AtomContainer::createWithData(settings);
    const auto vide = container->findChildByID(media::kRootAtom, fourCC("vide"), 1);
    return container->atomData(container->findChildByID(vide, type, 1)).value_or(std::vector<uint8_t>());
}

// Bytes that end before the field give 0xDEADBEEF, which no test expects, so a missing or short
// child shows up as a failed comparison instead of a bad read.
uint32_t field(const std::vector<uint8_t>& bytes, size_t offset) { return media::readBigEndian32(bytes, offset).value_or(0xDEADBEEF); }

fnd::Ref<fnd::Data> presetData()
{
    const auto bytes = media::exportPresetBytes(media::kPresetMPEG4H264);
    return fnd::Data::create(*bytes);
}

std::string writePreset(const std::string& name)
{
    // The process ID in the name keeps test runs at the same time from sharing a file. The caller
    // removes the file.
    const std::string path = fs::temp_directory_path() / (name + std::to_string(::getpid()));
    const auto bytes = *media::exportPresetBytes(media::kPresetMPEG4H264);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

} // namespace

TEST(ExportSettings, AnalyzeReadsTheFrameRateField)
{
    const struct {
        uint32_t field;
        double rate;
    } cases[] = { { 0, 30.0 }, { 0x001E0000, 30.0 }, { 0x00190000, 25.0 }, { 0x001DF851, 29.97 } };
    // A field of 0 is read as the default of 30. The others are the field divided by 65536:
    // 0x00190000 is 25, and 0x001DF851 is 1964113 / 65536 = 29.96999, inside the tolerance of
    // 1e-4.
    for (const auto& c : cases) {
        // Starts at a value no case expects, so an output that is never written fails the
        // comparison.
        double rate = -1;
        auto track = fnd::Dictionary::createMutable();
        EXPECT_TRUE(AnalyzeExportSettings(settingsWith({ { fourCC("tprl"), tprl(c.field) } }).get(), &rate, nullptr, track.get()));
        EXPECT_NEAR(rate, c.rate, 1e-4) << std::hex << c.field;
    }
}

TEST(ExportSettings, AnalyzeAddsQualityAndCleanAreaOnlyWhenSet)
{
    auto movie = fnd::Dictionary::createMutable();
    auto track = fnd::Dictionary::createMutable();
    // Both children are present but switched off: quality 0 and a clean area byte of 0. The same
    // two dictionaries go into the next call, so they must still be empty for its results to be
    // its own.
    EXPECT_TRUE(AnalyzeExportSettings(settingsWith({ { fourCC("sptl"), sptl(0) }, { fourCC("clap"), { 0 } } }).get(), nullptr,
        movie.get(), track.get()));
    EXPECT_EQ(movie->count(), 0u);
    EXPECT_EQ(track->count(), 0u);

    // The quality goes to the track alone, while the clean area sets a flag in both dictionaries
    // and the mode "clean" in the movie's.
    EXPECT_TRUE(AnalyzeExportSettings(settingsWith({ { fourCC("sptl"), sptl(1023) }, { fourCC("clap"), { 1 } } }).get(),
        nullptr, movie.get(), track.get()));
    EXPECT_EQ(track->objectForKey(fnd::Value(media::QTAddImageCodecQuality)).integerValue(), 1023);
    EXPECT_TRUE(track->objectForKey(fnd::Value(QTTrackHasApertureModeDimensionsAttribute)).boolValue());
    EXPECT_TRUE(movie->objectForKey(fnd::Value(QTMovieHasApertureModeDimensionsAttribute)).boolValue());
    EXPECT_EQ(movie->objectForKey(fnd::Value(media::QTMovieApertureModeAttribute)).asString(), fnd::String("clean"));
}

TEST(ExportSettings, MalformedSettingsAreRefusedBeforeAnythingIsWritten)
{
    // One rate and one dictionary pass through all the refused analyses. The checks near the end
    // then show that none of them left a partial result.
    double rate = -1;
    auto track = fnd::Dictionary::createMutable();
    const uint8_t junk[] = { 0, 0, 0, 9, 'v', 'i', 'd', 'e', 1, 2, 3 };
    const auto bad = fnd::Data::create(junk, sizeof junk);
    EXPECT_FALSE(AnalyzeExportSettings(bad.get(), &rate, nullptr, track.get()));
    EXPECT_FALSE(ConfigureExportSettings(bad.get(), { 640, 480 }, 30, nullptr, nullptr));
    // A temporal record too short for its frame rate, a spatial one too short for its quality.
    const auto shortTprl = settingsWith({ { fourCC("sptl"), sptl(900) }, { fourCC("tprl"), { 0, 0, 0, 0, 0, 0x1E } } });
    // The quality of 900 in this container is valid and was inserted before the short record. The
    // track must stay empty all the same, so analysis may not store a quality until the frame rate
    // record has passed too. That record has 6 bytes where the rate needs 8.
    EXPECT_FALSE(AnalyzeExportSettings(shortTprl.get(), &rate, nullptr, track.get()));
    EXPECT_FALSE(ConfigureExportSettings(shortTprl.get(), { 640, 480 }, 30, nullptr, nullptr));
    // The quality ends at byte 14, and this record has only 4.
    const auto shortSptl = settingsWith({ { fourCC("sptl"), { 0, 0, 0, 0 } } });
    EXPECT_FALSE(AnalyzeExportSettings(shortSptl.get(), &rate, nullptr, track.get()));
    // Without a quality to store the short record is still refused, so that
    // no configured settings fail their own analysis.
    EXPECT_FALSE(ConfigureExportSettings(shortSptl.get(), { 640, 480 }, 30, nullptr, nullptr));
    EXPECT_EQ(rate, -1);
    EXPECT_EQ(track->count(), 0u);
    // Without 'vide' nothing is read and nothing is wrong.
    EXPECT_TRUE(AnalyzeExportSettings(media::AtomContainer::create()->data().get(), &rate, nullptr, track.get()));
    EXPECT_FALSE(ConfigureExportSettings(nullptr, { 640, 480 }, 30, nullptr, nullptr));
}

TEST(ExportSettings, ConfigureStoresSizeRateAndQuality)
{
    auto track = fnd::Dictionary::createMutable({ { fnd::Value(media::QTAddImageCodecQuality), fnd::Value(int64_t(1023)) } });
    // The sizes show the rounding to whole pixels: 639.5 becomes 640, stored as 0x0280 in the
    // upper 16 bits, and 480.4 becomes 480, stored as 0x01E0. The quality comes from the track
    // dictionary.
    const auto configured = ConfigureExportSettings(presetData().get(), { 639.5, 480.4 }, 30, nullptr, track.get());
    ASSERT_TRUE(configured);
    EXPECT_EQ(field(child(*configured, fourCC("wdth")), 0), 0x02800000u);
    EXPECT_EQ(field(child(*configured, fourCC("hegt")), 0), 0x01E00000u);
    const auto rate = child(*configured, fourCC("tprl"));
    // Guards the iterators below, which would run past the end of a shorter record.
    ASSERT_GE(rate.size(), 8u);
    // Compared as raw bytes and not through field(), so the byte order in the record is checked
    // directly.
    EXPECT_EQ(std::vector<uint8_t>(rate.begin() + 4, rate.begin() + 8), (std::vector<uint8_t> { 0x00, 0x1E, 0x00, 0x00 }));
    EXPECT_EQ(field(child(*configured, fourCC("sptl")), 10), 1023u);

    // 29.97 keeps its fraction; a negative rate is 0; a huge one saturates.
    EXPECT_EQ(field(child(*ConfigureExportSettings(presetData().get(), { 640, 480 }, 29.97f, nullptr, nullptr), fourCC("tprl")), 4),
        0x001DF851u);
    // The fraction is cut, not rounded, in the 29.97 case above: 29.97 × 65536 is about 1964113.9
    // and the stored word is 1964113.
    EXPECT_EQ(te::frameRateFixed(-5), 0u);
    EXPECT_EQ(te::frameRateFixed(1e9), 0x7FFFFFFFu);
    // NaN compares false with every limit, so range checks alone may let it through to an integer
    // conversion that is undefined for it. It needs a defined result of its own.
    EXPECT_EQ(te::frameRateFixed(NAN), 0u);
    // A size that cannot be stored gives nil.
    EXPECT_FALSE(ConfigureExportSettings(presetData().get(), { NAN, 480 }, 30, nullptr, nullptr));
    // 1e9 does not fit the 16-bit whole part of the field. A size out of range is refused, where a
    // frame rate out of range is capped.
    EXPECT_FALSE(ConfigureExportSettings(presetData().get(), { 640, 1e9 }, 30, nullptr, nullptr));
}

TEST(ExportSettings, BuildFromAPresetOrAComponent)
{
    const std::string preset = writePreset("preset-");
    // The preset supplies the starting settings, and the size and rate given here replace its own:
    // 25 is stored as 0x0019 and the width of 320 as 0x0140, each in the upper 16 bits.
    const auto built = BuildExportSettings(fnd::String(preset), { 320, 240 }, 25, nullptr, nullptr);
    ASSERT_TRUE(built);
    EXPECT_EQ(field(child(*built, fourCC("tprl")), 4), 0x00190000u);
    EXPECT_EQ(field(child(*built, fourCC("wdth")), 0), 0x01400000u);
    fs::remove(preset);

    // A preset file that is no settings gives nil.
    const std::string junk = fs::temp_directory_path() / ("junk-" + std::to_string(::getpid()));
    std::ofstream(junk) << "not settings";
    EXPECT_FALSE(BuildExportSettings(fnd::String(junk), { 320, 240 }, 25, nullptr, nullptr));
    fs::remove(junk);

    // No preset: the component the write options name, or nil without one.
    EXPECT_FALSE(BuildExportSettings(fnd::String(), { 320, 240 }, 30, nullptr, nullptr));
    // A type with no matching component is refused like a missing one. The same dictionary is then
    // given a real type under the same key, so that the type is all that differs between the two
    // calls.
    auto options = fnd::Dictionary::createMutable({ { fnd::Value(media::QTMovieExportType), fnd::Value(int64_t(fourCC("nope"))) } });
    EXPECT_FALSE(BuildExportSettings(fnd::String(), { 320, 240 }, 30, options.get(), nullptr));
    options->setObject(fnd::Value(int64_t(media::kExportTypeMovie)), fnd::Value(media::QTMovieExportType));
    const auto fromComponent = BuildExportSettings(fnd::String(), { 320, 240 }, 30, options.get(), nullptr);
    ASSERT_TRUE(fromComponent);
    EXPECT_EQ(field(child(*fromComponent, fourCC("hegt")), 0), 0x00F00000u);
}

TEST(ExportSettings, GammaAsSixteenDotSixteen)
{
    // The product is cut, not rounded: 2.2 × 65536 is 144179.2, giving 0x00023333, and 1.8 × 65536
    // is 117964.8, giving 0x0001CCCC where rounding would end in CCCD. Values too large stop at
    // the highest positive 32-bit number, and NaN gives 0.
    EXPECT_EQ(te::gammaFixed(2.2f), 0x00023333u);
    EXPECT_EQ(te::gammaFixed(1.8f), 0x0001CCCCu);
    EXPECT_EQ(te::gammaFixed(1e9f), 0x7FFFFFFFu);
    EXPECT_EQ(te::gammaFixed(NAN), 0u);
}

TEST(ExportSettings, ColourProbeReadsTheCodecsColourInformation)
{
    auto attributes = fnd::Dictionary::createMutable({ { fnd::Value(media::QTMovieExport), fnd::Value(true) },
        { fnd::Value(media::QTMovieExportType), fnd::Value(int64_t(media::kExportTypeMPEG4)) },
        { fnd::Value(media::QTMovieExportSettings), fnd::Value(presetData()) } });
    fnd::Ref<cg::ColorSpace> space;
    NCLCColorInfoImageDescriptionExtension info;
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(CopyColorSpaceAndColorInfoForSizeAndOptions({ 64, 48 }, attributes.get(), nullptr, &space, &info, &error))
        << (error ? error->description().utf8() : "");
    EXPECT_EQ(info.colorParamType, fourCC("nclc"));
    EXPECT_EQ(info.primaries, 1);
    EXPECT_EQ(info.transferFunction, 1);
    EXPECT_EQ(info.matrix, 1);
    // Ten bytes are the four of the type and two for each of the three colour codes.
    EXPECT_EQ(info.bytes().size(), 10u);
    ASSERT_TRUE(space);
    // Compared by value, since the probe may return another object for the same colour space.
    EXPECT_TRUE(space->isEqual(*cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB)));

    // A size that is no picture: NO with an error, the outputs untouched.
    NCLCColorInfoImageDescriptionExtension untouched;
    // A width of 0 must fail. A fresh structure is passed because `info` already holds the first
    // call's values and could not show whether this call wrote anything.
    EXPECT_FALSE(CopyColorSpaceAndColorInfoForSizeAndOptions({ 0, 48 }, attributes.get(), nullptr, nullptr, &untouched, &error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(untouched.isZero());
}

TEST(ExportSettings, GammaAndTheAuthoringItemReachAMovieFile)
{
    const std::string path = fs::temp_directory_path() / ("tagged-" + std::to_string(::getpid()) + ".mov");
    // Makes a small real movie of 5 frames at 10 frames a second, so the steps below work on a
    // file this library did not write.
    ASSERT_TRUE(mediatest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -frames:v 5 "
        "-c:v mjpeg " + mediatest::shellQuoted(path)));
    auto movie = media::Movie::createWithFile(fnd::String(path));
    ASSERT_TRUE(movie);
    // Without a colour space only the gamma is given.
    SetMovieColorInfo(*movie, nullptr, 2.2f);
    AddMetaDataToMovie(*movie, fnd::String("159"));
    // The readers below open the file by its path, so the changes made to the movie object must be
    // written back first. The text "159" passed above comes back as the end of the tag.
    ASSERT_TRUE(movie->updateMovieFile());
    EXPECT_EQ(extest::probe(path, "")[std::string("TAG:") + std::string(kTEAuthoringSoftwareMetadataKey)],
        "com.corvane.WendlowSlideshowExporter.version_159");
    // Stored as 16.16, 2.2 becomes 144179 / 65536, about 0.000003 too low, so the comparison needs
    // a tolerance.
    EXPECT_NEAR(extest::gammaAtom(extest::fileBytes(path)), 2.2, 1e-4);
    fs::remove(path);
}
