// Export settings as atom-container bytes, the quality tables, the default
// preset and the exporter components found by subtype and manufacturer.

#include "media/ExportSettings.hpp"

#include <gtest/gtest.h>

namespace {

using media::ExportSettings;
using media::fourCC;

// Checks ExportSettings through its serialized form, then the functions and components that use
// it. The first two tests write or hand-build an atom container and look at exact record sizes,
// offsets and refusals. The table tests pin the mapping from quality numbers to encoder
// parameters, and the preset test runs a preset's bytes through the same parser and tables. The
// last test looks exporters up and passes settings in and out of them as container bytes.
TEST(ExportSettings, BytesRoundTripAndRecordsSitWhereThePartsReadThem)
{
    ExportSettings s;
    s.width = 640;
    s.height = 480;
    s.frameRate = 30;
    s.spatialQuality = 768;
    s.temporalQuality = 1023;
    s.codecType = media::kCodecTypeJPEG;
    s.cleanAperture = true;
    const auto bytes = s.toBytes();
    EXPECT_EQ(ExportSettings::fromBytes(bytes), s);
    // Encoding the parsed settings again must give identical bytes, which also fixes the order of
    // the atoms.
    EXPECT_EQ(ExportSettings::fromBytes(bytes)->toBytes(), bytes);
    auto c = media::AtomContainer::createWithBytes(bytes);
    ASSERT_TRUE(c);
    const media::AtomRef vide = c->findChildByID(media::kRootAtom, fourCC("vide"), 1);
    const auto tprl = *c->atomData(c->findChildByID(vide, fourCC("tprl"), 1));
    ASSERT_EQ(tprl.size(), 12u);
    // The frame rate is big-endian 16.16 at offset 4: 30 * 65536 = 0x001E0000.
    EXPECT_EQ(std::vector<uint8_t>(tprl.begin() + 4, tprl.begin() + 8), (std::vector<uint8_t> { 0x00, 0x1E, 0x00, 0x00 }));
    const auto sptl = *c->atomData(c->findChildByID(vide, fourCC("sptl"), 1));
    ASSERT_EQ(sptl.size(), 14u);
    EXPECT_EQ(media::readBigEndian32(sptl, 10), 768u);
    EXPECT_EQ(media::readBigEndian32(sptl, 0), fourCC("jpeg"));
    // The width is 16.16 as well: 640 is 0x0280 in the upper two bytes, with a zero fraction
    // below.
    EXPECT_EQ(*c->atomData(c->findChildByID(vide, fourCC("wdth"), 1)), (std::vector<uint8_t> { 0x02, 0x80, 0, 0 }));
}

TEST(ExportSettings, MissingAtomsKeepDefaultsAndShortRecordsAreRefused)
{
    // A valid container with no atoms parses to the defaults, whereas bytes that form no container
    // give no settings at all.
    EXPECT_EQ(ExportSettings::fromBytes(media::AtomContainer::create()->bytes()), ExportSettings {});
    EXPECT_FALSE(ExportSettings::fromBytes(std::vector<uint8_t> { 1, 2, 3 }));
    auto c = media::AtomContainer::create();
    const media::AtomRef vide = c->insertChild(media::kRootAtom, fourCC("vide"), 1, 0);
    c->insertChild(vide, fourCC("tprl"), 1, 0, std::vector<uint8_t>(8, 0));
    EXPECT_FALSE(ExportSettings::fromBytes(c->bytes())) << "a temporal record of 8 bytes";
    // The same atom now has its full 12 bytes, and 0x0019 in the upper half of the rate reads as
    // 25. Only the record's length made the parse above fail.
    c->setAtomData(c->findChildByID(vide, fourCC("tprl"), 1), std::vector<uint8_t> { 0, 0, 0, 0, 0, 0x19, 0, 0, 0, 0, 0, 0 });
    EXPECT_EQ(ExportSettings::fromBytes(c->bytes())->frameRate, 25.0);
}

TEST(ExportSettings, QualityTables)
{
    // Between table points the factor is interpolated: 384 lies midway between 256 and 512, so it
    // gives 24.5, midway between 26 and 23. It does not glide into the top value: 1023 gives 16,
    // 1024 gives 0, and larger inputs stay at 0.
    const std::pair<uint32_t, double> crf[] = { { 0, 30 }, { 256, 26 }, { 384, 24.5 }, { 512, 23 }, { 768, 20 }, { 1023, 16 },
        { 1024, 0 }, { 5000, 0 } };
    for (auto [q, v] : crf)
        EXPECT_DOUBLE_EQ(media::crfForSpatialQuality(q), v) << q;
    // Presets change in steps, so 511 still gives the preset of 0 and 512 is the first to give the
    // next.
    const std::pair<uint32_t, std::string_view> presets[] = { { 0, "ultrafast" }, { 511, "ultrafast" }, { 512, "veryfast" },
        { 768, "fast" }, { 1023, "medium" }, { 1024, "medium" } };
    for (auto [q, v] : presets)
        EXPECT_EQ(media::presetForTemporalQuality(q), v) << q;
    const std::pair<uint32_t, int> jpeg[] = { { 0, 25 }, { 256, 50 }, { 512, 75 }, { 768, 90 }, { 1023, 97 }, { 1024, 100 },
        { 9999, 100 } };
    for (auto [q, v] : jpeg)
        EXPECT_EQ(media::jpegQualityForCodecQuality(q), v) << q;
}

TEST(ExportSettings, TheDefaultPresetIsVeryfastAtRateFactorTwenty)
{
    const auto bytes = media::exportPresetBytes(media::kPresetMPEG4H264);
    ASSERT_TRUE(bytes);
    const auto s = ExportSettings::fromBytes(*bytes);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->codecType, media::kCodecTypeH264);
    // By the table test above, a factor of 20 corresponds to a spatial quality of 768.
    EXPECT_EQ(media::crfForSpatialQuality(s->spatialQuality), 20);
    EXPECT_EQ(media::presetForTemporalQuality(s->temporalQuality), "veryfast");
    EXPECT_FALSE(media::exportPresetBytes("PresetNone"));
}

TEST(ExportSettings, ComponentsAreFoundBySubtypeManufacturerAndFlags)
{
    using media::MovieExporter;
    const uint32_t spit = media::kMovieExportComponentType;
    for (uint32_t type : { media::kExportTypeMPEG4, media::kExportTypeMovie, media::kExportTypeDevicePhone,
             media::kExportTypeDeviceTablet, media::kExportTypeDeviceTV, media::kExportTypeDevicePlayer }) {
        // Manufacturer 0 matches any. The last two arguments are the wanted flags and their mask,
        // so 16, 16 asks for bit 16 to be set, while 0, 16 further down asks for it to be clear
        // and finds nothing.
        auto exporter = MovieExporter::find(spit, type, 0, 16, 16);
        ASSERT_TRUE(exporter) << type;
        EXPECT_EQ(exporter->exportType(), type);
        EXPECT_TRUE(ExportSettings::fromBytes(exporter->settingsAsAtomContainer()));
        EXPECT_EQ(exporter->maximumWidth(), exporter->isDeviceType() ? 1920 : 0);
    }
    EXPECT_TRUE(MovieExporter::find(spit, media::kExportTypeMPEG4, media::kMovieExportManufacturer, 16, 16));
    EXPECT_FALSE(MovieExporter::find(spit, media::kExportTypeMPEG4, fourCC("else"), 16, 16));
    EXPECT_FALSE(MovieExporter::find(spit, media::kExportTypeMPEG4, 0, 0, 16)) << "every exporter exports files";
    EXPECT_FALSE(MovieExporter::find(spit, fourCC("abcd"), 0, 16, 16));
    EXPECT_FALSE(MovieExporter::find(fourCC("eat "), media::kExportTypeMPEG4, 0, 16, 16));
    auto exporter = MovieExporter::find(spit, media::kExportTypeMovie, 0);
    ExportSettings jpeg;
    jpeg.codecType = media::kCodecTypeJPEG;
    EXPECT_TRUE(exporter->setSettingsFromAtomContainer(jpeg.toBytes()));
    EXPECT_EQ(exporter->settings().codecType, media::kCodecTypeJPEG);
    // A refused container must leave the earlier settings in place, so the codec is still JPEG
    // afterwards.
    EXPECT_FALSE(exporter->setSettingsFromAtomContainer(std::vector<uint8_t> { 0 }));
    EXPECT_EQ(exporter->settings().codecType, media::kCodecTypeJPEG);
}

} // namespace
