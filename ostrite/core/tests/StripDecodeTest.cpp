// JPEG masters decoded in strips at once: where the strips start; every
// layout (4:2:0, 4:2:2, 4:4:4, grey, restart markers, a file cut short, odd
// sizes, strips starting inside a band; a progressive file, which one
// decoder reads) read through the file-read factory on 1, 2, 3 and 8
// threads gives the bytes of one serial decode; a strip whose decoder fails
// fails its bands, and the others' bands hold their rows.

#include "FactoryTestSupport.hpp"

#include "cg/AccessSession.hpp"
#include "ci/RenderSettings.hpp"
#include "ostrite/core/factories/detail/DGStripDecode.hpp"
#include "ostrite/core/requests/DGTileRequest.hpp"
#include "platform/imageio/tests/Fixtures.hpp"

namespace {

using dgfactories::StripDecode;
using namespace factorytest;

TEST(StripDecodeStarts, LaterStripsAreShorterByWhatTheyPassOver)
{
    struct Case {
        const char* name;
        uint64_t rows;
        size_t strips;
        double share;
        uint64_t alignment;
        std::vector<uint64_t> starts;
    };
    const Case cases[] = {
        // tau = 0.55 * 4000 / (1 - 0.45^8) = 2203.7 rows; S_k = 0.45 S_{k-1} + tau:
        // 2204, 3195, 3641, 3842, 3932, 3973, 3991, each to the nearest 16 and 16 apart.
        { "24 MP, 8 strips", 4000, 8, 0.55, 16, { 0, 2208, 3200, 3648, 3840, 3936, 3968, 3984 } },
        { "passing over is free", 800, 4, 0.0, 1, { 0, 200, 400, 600 } },
        { "more strips than aligned rows", 40, 8, 0.0, 16, { 0, 16, 32 } },
        { "one strip", 4000, 1, 0.55, 16, { 0 } },
        { "too few rows", 16, 8, 0.55, 16, { 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StripDecode::stripStarts(c.rows, c.strips, c.share, c.alignment), c.starts);
    }
}

// Restores the evaluator's thread count, which the band read follows.
struct RenderThreads {
    explicit RenderThreads(size_t count) { ci::setRenderThreadCount(count); }
    ~RenderThreads() { ci::setRenderThreadCount(0); }
};

class StripDecodeReads : public FactoryFiles {
protected:
    struct ReadAllLimit {
        explicit ReadAllLimit(uint64_t limit) : saved(DGReadAllAtOnceMaxSize.load()) { DGReadAllAtOnceMaxSize = limit; }
        ~ReadAllLimit() { DGReadAllAtOnceMaxSize = saved; }
        uint64_t saved;
    };
};

TEST_F(StripDecodeReads, EveryLayoutAndThreadCountGivesTheSerialDecodesBytes)
{
    ReadAllLimit limit(1 << 20);
    constexpr size_t kW = 1001, kH = 997;
    // Texture and grain, so that the entropy-coded data the strips pass over is not trivial.
    const iiotest::Pattern pattern = [](size_t x, size_t y, size_t c) {
        const uint32_t grain = uint32_t((x * 2654435761u) ^ (y * 40503u) ^ (c * 977u)) >> 27;
        return uint32_t((x / 3 + y / 5 + c * 70 + ((x * y) >> 9) + grain) & 0xFF);
    };
    struct Case {
        const char* name;
        int components;
        iiotest::JpegLayout layout;
        double keep; // the share of the file's bytes written
    };
    const Case cases[] = {
        { "4:2:0", 3, { 2, 2, 0 }, 1.0 },
        { "4:2:2", 3, { 2, 1, 0 }, 1.0 },
        { "4:4:4", 3, { 1, 1, 0 }, 1.0 },
        { "grey", 1, {}, 1.0 },
        { "restart every MCU row", 3, { 2, 2, 1 }, 1.0 },
        { "restart every third MCU row", 3, { 2, 1, 3 }, 1.0 },
        { "cut short", 3, { 2, 2, 0 }, 0.6 },
        { "progressive (read serially)", 3, { 2, 2, 0, true }, 1.0 },
    };
    // 256-row bands, and 40-row bands inside which strips start.
    const DGSize_st tiles[] = { { 256, 256 }, { 384, 40 } };
    int file = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = iiotest::writeJPEG(kW, kH, c.components, 90, pattern, c.layout);
        bytes.resize(size_t(double(bytes.size()) * c.keep));
        const std::string reference = path(std::string("reference-") + std::to_string(file) + ".jpg");
        ASSERT_TRUE(iiotest::writeFileBytes(reference, bytes));
        const Pixels serial = referencePixels(reference, kDGFormatARGB8);
        auto source = iio::ImageSource::createWithURL(reference);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->decodesInOnePass(), !c.layout.progressive);
        ASSERT_EQ(serial.width, kW);
        for (const DGSize_st tileSize : tiles)
            for (const size_t threads : { 1u, 2u, 3u, 8u }) {
                SCOPED_TRACE("tile height " + std::to_string(tileSize.height) + ", " + std::to_string(threads) + " threads");
                RenderThreads threadCount(threads);
                // A file of its own for each read, so that each read decodes.
                const std::string name = path("read-" + std::to_string(file++) + ".jpg");
                ASSERT_TRUE(iiotest::writeFileBytes(name, bytes));
                auto xtFile = XTFile::fileWithPath(fnd::String(name));
                auto request = fileRequest(xtFile.get(), { kW, kH }, kDGFormatARGB8);
                request->setIsSynchronous(true);
                request->setCanTile(true);
                request->setPreferredTileSize(tileSize);
                ASSERT_TRUE(request->tiles());
                const uint32_t count = request->tiles()->count();
                // The miss of the last tile reads the whole file.
                auto first = cache_->newObjectForRequest(request->tiles()->tileEntryAtIndex(count - 1)->request().get());
                ASSERT_TRUE(first);
                for (uint32_t i = 0; i < count; ++i) {
                    auto ref = cache_->newObjectLookupForRequest(request->tiles()->tileEntryAtIndex(i)->request().get());
                    auto* page = ref ? dynamic_cast<DGImageCachePage*>(ref->page()) : nullptr;
                    ASSERT_TRUE(page) << "tile " << i << " not in the cache";
                    ASSERT_TRUE(pageMatches(*page, serial)) << "tile " << i;
                }
            }
    }
}

// Rows of 4-byte pixels read straight into buffers, one band of one tile per 8 rows.
struct PlainBands {
    static constexpr uint64_t kW = 16, kH = 64, kBand = 8;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(kW * kH * 4);
    std::vector<std::vector<uint8_t>> tiles = std::vector<std::vector<uint8_t>>(kH / kBand);
    std::vector<DGTileConsumer> consumers = std::vector<DGTileConsumer>(kH / kBand);
    std::vector<StripDecode::Band> bands;
    DGImageSourceData data;
    const DGReadFunctions* functions = DGGetReadFunctions(kDGFormatARGB8, kDGFormatARGB8);

    PlainBands()
    {
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(i * 7 + 3);
        data.source.size = { kW, kH };
        data.source.rowBytes = kW * 4;
        data.source.format = kDGFormatARGB8;
        data.source.byteOrder = 1; // host order: the bytes go into the tiles as they are
        for (size_t b = 0; b < consumers.size(); ++b) {
            tiles[b].assign(kW * 4 * kBand, 0xEE);
            DGTileConsumer& consumer = consumers[b];
            consumer.bytes = tiles[b].data();
            consumer.format = kDGFormatARGB8;
            consumer.roi = { { 0, int64_t(b * kBand) }, { kW, kBand } };
            consumer.bytesPerRow = kW * 4;
            consumer.capacity = uint32_t(tiles[b].size());
            functions->prepareTile(&data, &consumer.tileData, &consumer);
            bands.push_back({ b, 1, kBand });
        }
    }
    std::unique_ptr<cg::AccessSession> session(size_t length) const
    {
        return cg::AccessSession::create(cg::DataProvider::createWithData(fnd::Data::create(pixels.data(), length)));
    }
    bool bandHoldsItsRows(size_t b) const
    {
        return std::memcmp(tiles[b].data(), pixels.data() + b * kBand * kW * 4, tiles[b].size()) == 0;
    }
    bool bandUntouched(size_t b) const
    {
        return std::all_of(tiles[b].begin(), tiles[b].end(), [](uint8_t v) { return v == 0xEE; });
    }
};

TEST(StripDecodeBands, AFailedStripFailsItsBandsAndTheOthersHoldTheirRows)
{
    PlainBands plain;
    ASSERT_TRUE(plain.functions);
    // The first strip reads the whole source; the others' sessions end
    // halfway down: a strip starting below that cannot pass over the rows
    // above it, one starting above it fails at the cut.
    auto whole = plain.session(plain.pixels.size());
    plain.data.session = whole.get();
    const size_t half = plain.pixels.size() / 2;
    StripDecode strips(plain.data, plain.consumers.data(), plain.consumers.size(), plain.bands, plain.functions, 4,
        [&] { return plain.session(half); });
    ASSERT_TRUE(strips.running());
    size_t failed = 0;
    for (size_t b = 0; b < plain.bands.size(); ++b) {
        const bool decoded = strips.waitForBand(b);
        const bool aboveTheCut = (b + 1) * PlainBands::kBand * PlainBands::kW * 4 <= half;
        if (decoded) {
            EXPECT_TRUE(plain.bandHoldsItsRows(b)) << "band " << b;
            EXPECT_EQ(plain.consumers[b].bytesWritten, plain.tiles[b].size()) << "band " << b;
        } else {
            ++failed;
        }
        if (!aboveTheCut)
            EXPECT_FALSE(decoded) << "band " << b << " decoded past the end of its session";
    }
    EXPECT_TRUE(strips.waitForBand(0)) << "the first strip's band";
    EXPECT_GT(failed, 0u);
}

TEST(StripDecodeBands, OneStripOrNoSessionLeavesEveryBandToTheCaller)
{
    PlainBands plain;
    auto whole = plain.session(plain.pixels.size());
    plain.data.session = whole.get();
    StripDecode one(plain.data, plain.consumers.data(), plain.consumers.size(), plain.bands, plain.functions, 1,
        [&] { return plain.session(plain.pixels.size()); });
    EXPECT_FALSE(one.running());
    StripDecode none(plain.data, plain.consumers.data(), plain.consumers.size(), plain.bands, plain.functions, 4,
        [] { return std::unique_ptr<cg::AccessSession>(); });
    EXPECT_FALSE(none.running());
    for (size_t b = 0; b < plain.bands.size(); ++b)
        EXPECT_TRUE(plain.bandUntouched(b));
}

} // namespace
