// TIFF through libtiff: strips and tiles of 1, 8, 16-bit integer and 32-bit
// float samples, gray, RGB(A) and CMYK, contiguous or in separate planes,
// read directly (unassociated alpha premultiplied, associated alpha as it is,
// gray with alpha stored alpha first); every other photometric through
// libtiff's RGBA reader. Rows are always delivered as stored: the orientation
// tag is reported, never applied here. Skipping seeks to the strip or tile
// row of the wanted row.

#include "Codec.hpp"
#include "ImageRows.hpp"
#include "RowDecoder.hpp"
#include "TiffIO.hpp"

#include "cg/DataProvider.hpp"
#include "iio/Library.hpp"

#include <algorithm>
#include <cstring>

namespace iio::detail {

namespace {

// How image 0 of a TIFF is read.
struct TiffPlan {
    bool direct = false;      // strips or tiles as stored; else the RGBA reader
    bool tiled = false;
    bool separate = false;    // one plane per sample (PlanarConfiguration 2)
    bool bilevel = false;     // 1-bit samples expanded to 0 / 255
    // Set when the first extra sample is alpha not yet multiplied into the colour; deliver() then
    // premultiplies.
    bool unassociated = false;
    bool alpha = false;
    // Samples stay as stored; rowSource() inverts them through the image's decode array.
    bool minIsWhite = false;
    pixfmt::Model model = pixfmt::Model::RGB;
    // Can differ from shape.channels, which is 4 on the RGBA route whatever the file stores.
    size_t samples = 3;       // stored samples per pixel
    // The tile sizes are filled for tiled files and rowsPerStrip for stripped ones.
    uint32_t tileWidth = 0, tileHeight = 0, rowsPerStrip = 0;
    RowShape shape;           // rows as delivered
};

// Fails only when a size tag is missing. A layout the direct reader cannot take is no failure:
// `direct` becomes false and the plan is rewritten for the RGBA reader.
bool tiffPlanFor(TIFF* tif, TiffPlan& plan, size_t& width, size_t& height, int& orientation)
{
    uint32_t w = 0, h = 0;
    uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, photometric = 0, planar = PLANARCONFIG_CONTIG;
    uint16_t ink = INKSET_CMYK, orient = ORIENTATION_TOPLEFT;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h))
        return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &ink);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orient);
    const bool hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    width = w;
    height = h;
    // Values outside the TIFF range 1 to 8 are treated as 1, top-left.
    orientation = orient >= 1 && orient <= 8 ? orient : 1;
    plan.tiled = TIFFIsTiled(tif);
    if (plan.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &plan.tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &plan.tileHeight);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &plan.rowsPerStrip);
        // libtiff's default for a missing tag is the largest 32-bit number, meaning one strip for
        // the whole image, so it is cut to the height. The lower bound keeps readRow() from
        // dividing by zero, and the substitute for a zero height keeps the clamp's bounds in
        // order.
        plan.rowsPerStrip = std::clamp<uint32_t>(plan.rowsPerStrip, 1, h ? h : 1);
    }
    // The first extra sample alone decides whether there is alpha and of which kind.
    const uint16_t firstExtra = extraCount > 0 && extra ? extra[0] : EXTRASAMPLE_UNSPECIFIED;
    const bool extraAlpha = firstExtra == EXTRASAMPLE_ASSOCALPHA || firstExtra == EXTRASAMPLE_UNASSALPHA;
    plan.unassociated = firstExtra == EXTRASAMPLE_UNASSALPHA;
    plan.samples = spp;

    const bool floatSamples = format == SAMPLEFORMAT_IEEEFP && bps == 32;
    const bool intSamples = (format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID) && (bps == 8 || bps == 16);
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const bool codec = TIFFIsCODECConfigured(compression);
    // With a single sample both planar configurations store the same bytes, so such a file takes
    // the simpler contiguous path.
    plan.separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
    // Conditions common to the direct layouts: a known photometric and planar configuration, a
    // codec built into this libtiff, and tile sides that are multiples of 16, as TIFF demands. The
    // switch then narrows this by model, sample count and sample type.
    bool direct = hasPhotometric && (planar == PLANARCONFIG_CONTIG || planar == PLANARCONFIG_SEPARATE) && codec
        && (!plan.tiled || (plan.tileWidth > 0 && plan.tileHeight > 0 && plan.tileWidth % 16 == 0 && plan.tileHeight % 16 == 0));
    if (direct) {
        switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            plan.model = pixfmt::Model::Gray;
            plan.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
            if (spp == 1 && bps == 1 && format != SAMPLEFORMAT_IEEEFP && !plan.separate)
                plan.bilevel = true;
            else
                direct = (spp == 1 || (spp == 2 && extraAlpha)) && (intSamples || floatSamples);
            plan.alpha = spp == 2;
            break;
        case PHOTOMETRIC_RGB:
            plan.model = pixfmt::Model::RGB;
            direct = (spp == 3 || (spp == 4 && extraAlpha)) && (intSamples || floatSamples);
            plan.alpha = spp == 4;
            break;
        case PHOTOMETRIC_SEPARATED:
            plan.model = pixfmt::Model::CMYK;
            // Exactly four integer samples, so CMYK with an extra channel or with float samples
            // goes to the RGBA reader.
            direct = spp == 4 && ink == INKSET_CMYK && intSamples;
            break;
        default:
            direct = false;
        }
    }
    plan.direct = direct;
    plan.shape.width = w;
    plan.shape.height = h;
    if (!direct) {
        // The RGBA reader: 8-bit RGBA, alpha premultiplied.
        plan.model = pixfmt::Model::RGB;
        plan.alpha = extraAlpha || spp == 4 || spp == 2;
        // The RGBA reader already resolves white-is-zero and expands 1-bit samples; leaving these
        // flags set would make rowSource() invert the picture a second time.
        plan.minIsWhite = false;
        plan.bilevel = false;
        plan.shape.channels = 4;
        plan.shape.sample = SampleType::U8;
        return true;
    }
    // Bilevel rows are stored with 1 bit per pixel but delivered with 8, so the shape describes
    // the delivered form.
    plan.shape.channels = plan.bilevel ? 1 : spp;
    plan.shape.sample = plan.bilevel || bps == 8 ? SampleType::U8 : bps == 16 ? SampleType::U16 : SampleType::F32;
    return true;
}

// Keeps one decoded band, a strip or a row of tiles, and hands out its rows one by one. start()
// must succeed before the first read, since it sizes the buffers that the loaders write into.
class TiffDirectReader final : public RowReader {
public:
    TiffDirectReader(fnd::Ref<SourceBytes> bytes, const TiffPlan& plan)
        : bytes_(std::move(bytes)), plan_(plan), handle_(bytes_->bytes, bytes_->size, bytes_->displayName())
    {
    }
    bool start()
    {
        if (!handle_.ok())
            return false;
        TIFF* tif = handle_.get();
        const uint64_t bits = plan_.bilevel ? 1 : plan_.shape.bytesPerSample() * 8;
        // Rounded up to whole bytes: a bilevel row of 10 pixels takes (10 + 7) / 8 = 2 bytes, a
        // 16-bit RGB row of 100 pixels takes 600.
        storedRowBytes_ = size_t((uint64_t(plan_.shape.width) * plan_.samples * bits + 7) / 8);
        const uint64_t bandRows = plan_.tiled ? plan_.tileHeight : plan_.rowsPerStrip;
        const uint64_t bandBytes = bandRows * storedRowBytes_;
        // Checked in 64 bits and before allocating, because the sizes come from the file's tags.
        if (bandBytes > decodedByteLimit() || bandBytes > (uint64_t(1) << 31))
            return false;
        band_.assign(size_t(bandBytes), 0);
        // Separate planes are read one plane at a time into tile_, then interleaved.
        const uint64_t planeBandBytes = plan_.separate ? bandRows * planeRowBytes() : bandBytes;
        if (plan_.tiled) {
            // Tiles are decoded at full size even where they overhang the image, so the buffer
            // follows libtiff's own figure.
            const uint64_t tileBytes = uint64_t(TIFFTileSize64(tif));
            if (tileBytes == 0 || tileBytes > (uint64_t(1) << 31))
                return false;
            tile_.assign(size_t(tileBytes), 0);
        } else if (uint64_t(TIFFStripSize64(tif)) > planeBandBytes) {
            // libtiff's strip size must not exceed the space computed from the plan. For separate
            // planes libtiff counts a single plane, hence the comparison with planeBandBytes.
            return false;
        } else if (plan_.separate) {
            tile_.assign(size_t(planeBandBytes), 0);
        }
        return true;
    }
    // Finds the band of the next row and decodes it unless it is the one held. With 16 rows per
    // strip, row 37 lies in band 2, 5 rows down. next_ moves on only after success.
    bool readRow(uint8_t* destination) override
    {
        if (next_ >= plan_.shape.height)
            return false;
        const size_t bandRows = plan_.tiled ? plan_.tileHeight : plan_.rowsPerStrip;
        const size_t band = next_ / bandRows;
        if (band != loadedBand_ && !loadBand(band, bandRows))
            return false;
        const uint8_t* stored = band_.data() + (next_ - band * bandRows) * storedRowBytes_;
        deliver(stored, destination);
        ++next_;
        return true;
    }
    // next_ does not exceed the height, so the subtraction cannot wrap, while next_ + count could.
    // Skipping 100 rows from the top with 16 rows per strip makes the next read decode band 6
    // directly, leaving bands 0 to 5 undecoded.
    bool skipRows(size_t count) override
    {
        if (count > plan_.shape.height - next_)
            return false;
        next_ += count;  // the band holding the next row is decoded when it is read
        return true;
    }

private:
    // Bytes of one row in a separate plane, which holds one sample per pixel.
    size_t planeRowBytes() const { return plan_.shape.width * plan_.shape.bytesPerSample(); }

    // Copies `rows` rows of one plane (`stride` bytes apart in `plane`,
    // `columns` samples from column `x0`) into sample `index` of the band.
    void scatterPlane(const uint8_t* plane, size_t stride, size_t rows, size_t x0, size_t columns, size_t index)
    {
        const size_t bps = plan_.shape.bytesPerSample();
        const size_t bpp = bps * plan_.samples;
        for (size_t r = 0; r < rows; ++r) {
            const uint8_t* from = plane + r * stride;
            // Start of this sample within the interleaved row. For 8-bit RGB, plane 2 and x0 = 64
            // give 64 * 3 + 2 = 194 bytes; the copies then step by a whole pixel.
            uint8_t* to = band_.data() + r * storedRowBytes_ + x0 * bpp + index * bps;
            for (size_t x = 0; x < columns; ++x)
                std::memcpy(to + x * bpp, from + x * bps, bps);
        }
    }

    // Reads the planes in turn and interleaves them into band_, so that deliver() sees the same
    // layout as for a contiguous file.
    bool loadSeparateBand(size_t band, size_t bandRows, size_t rows)
    {
        TIFF* tif = handle_.get();
        const uint32_t y = uint32_t(band * bandRows);
        for (uint16_t p = 0; p < plan_.samples; ++p) {
            if (!plan_.tiled) {
                // Sized for the rows that exist, since the last strip may be shorter. Fewer
                // decoded bytes than this count as a failure, so stale data from the previous
                // strip is not shown.
                const tmsize_t want = tmsize_t(rows * planeRowBytes());
                if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, p), tile_.data(), want) < want)
                    return false;
                scatterPlane(tile_.data(), planeRowBytes(), rows, 0, plan_.shape.width, p);
                continue;
            }
            const size_t tileRowBytes = size_t(plan_.tileWidth) * plan_.shape.bytesPerSample();
            for (uint32_t x = 0; x < plan_.shape.width; x += plan_.tileWidth) {
                if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, p), tile_.data(), tmsize_t(tile_.size())) < 0)
                    return false;
                // Columns beyond the right edge are padding and are left out: with a width of 100
                // and tiles of 64, the second tile supplies 36 columns.
                scatterPlane(tile_.data(), tileRowBytes, rows, x, std::min<size_t>(plan_.tileWidth, plan_.shape.width - x), p);
            }
        }
        // Recorded after the last plane is in place. After a failure the number does not match the
        // wanted band, so another attempt reads it again.
        loadedBand_ = band;
        return true;
    }

    bool loadBand(size_t band, size_t bandRows)
    {
        TIFF* tif = handle_.get();
        // The last band may be cut short: a height of 100 with 16 rows per band leaves 4 rows for
        // band 6.
        const size_t rows = std::min(bandRows, plan_.shape.height - band * bandRows);
        if (plan_.separate)
            return loadSeparateBand(band, bandRows, rows);
        if (!plan_.tiled) {
            // A contiguous strip spans the full width, so the band number is the strip number and
            // the strip decodes straight into band_ without a copy.
            const tmsize_t want = tmsize_t(rows * storedRowBytes_);
            if (TIFFReadEncodedStrip(tif, uint32_t(band), band_.data(), want) < want)
                return false;
        } else {
            const size_t bpp = storedRowBytes_ / std::max<size_t>(plan_.shape.width, 1);
            const size_t tileRowBytes = size_t(plan_.tileWidth) * bpp;
            for (uint32_t x = 0; x < plan_.shape.width; x += plan_.tileWidth) {
                // libtiff finds the tile from pixel coordinates, so the band number is turned back
                // into its first row.
                const uint32_t tile = TIFFComputeTile(tif, x, uint32_t(band * bandRows), 0, 0);
                if (TIFFReadEncodedTile(tif, tile, tile_.data(), tmsize_t(tile_.size())) < 0)
                    return false;
                const size_t cols = std::min<size_t>(plan_.tileWidth, plan_.shape.width - x);
                for (size_t r = 0; r < rows; ++r)
                    std::memcpy(band_.data() + r * storedRowBytes_ + x * bpp, tile_.data() + r * tileRowBytes, cols * bpp);
            }
        }
        loadedBand_ = band;
        return true;
    }
    // Turns a stored row into the delivered form. The order matters: premultiplyRow() is told that
    // alpha is the last channel, so gray is rotated to alpha first only afterwards.
    void deliver(const uint8_t* stored, uint8_t* destination) const
    {
        const size_t w = plan_.shape.width;
        if (plan_.bilevel) {
            // The leftmost pixel is the highest bit of its byte. Pixel 10 is in byte 10 >> 3 = 1,
            // shifted right by 7 - 2 = 5.
            for (size_t x = 0; x < w; ++x)
                destination[x] = (stored[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
            return;
        }
        std::memcpy(destination, stored, plan_.shape.rowBytes());
        if (!plan_.alpha)
            return;
        const size_t ch = plan_.shape.channels;
        // Associated alpha is already multiplied into the colour; doing it again would darken
        // translucent pixels.
        if (plan_.unassociated)
            premultiplyRow(destination, w, ch, ch - 1, plan_.shape.sample);
        // Must agree with the alpha-first flag that rowSource() gives gray images.
        if (plan_.model == pixfmt::Model::Gray)
            rotateAlphaFirst(destination, w, ch, plan_.shape.sample);
    }

    // Declared before handle_, which reads from these bytes: members are built in this order and
    // destroyed in reverse, so the bytes are there for the handle's whole life.
    fnd::Ref<SourceBytes> bytes_;
    TiffPlan plan_;
    TiffHandle handle_;
    size_t storedRowBytes_ = 0;
    // band_ holds interleaved rows ready for deliver(); tile_ is scratch space for one tile or one
    // plane of a strip.
    std::vector<uint8_t> band_, tile_;
    // A number no band has, so the first read loads one.
    size_t loadedBand_ = size_t(-1);
    size_t next_ = 0;
};

// libtiff's RGBA reader, a band of rows at a time, top row first.
class TiffRGBAReader final : public RowReader {
public:
    TiffRGBAReader(fnd::Ref<SourceBytes> bytes, const TiffPlan& plan)
        : bytes_(std::move(bytes)), plan_(plan), handle_(bytes_->bytes, bytes_->size, bytes_->displayName())
    {
    }
    // Ends the image only if it was begun. This body runs before the members are destroyed, so the
    // TIFF handle is still open here.
    ~TiffRGBAReader() override
    {
        if (begun_)
            TIFFRGBAImageEnd(&image_);
    }
    bool start()
    {
        if (!handle_.ok())
            return false;
        char message[1024] = {};
        if (!TIFFRGBAImageOK(handle_.get(), message) || !TIFFRGBAImageBegin(&image_, handle_.get(), 0, message))
            return false;
        begun_ = true;
        // Rows as stored: the orientation is reported in the properties and
        // applied once by the caller, so libtiff must not apply it too.
        image_.req_orientation = image_.orientation;
        band_.assign(size_t(kBandRows) * plan_.shape.width, 0);
        // The plan was made from another handle on the same bytes. The row arithmetic uses the
        // plan's width, so libtiff must agree on the size.
        return image_.width == plan_.shape.width && image_.height == plan_.shape.height;
    }
    // Decodes up to 32 rows at once and unpacks one per call. Row 70 falls in band 2, which starts
    // at row_offset 64, and is row 6 of the buffer.
    bool readRow(uint8_t* destination) override
    {
        if (next_ >= plan_.shape.height)
            return false;
        const size_t band = next_ / kBandRows;
        if (band != loadedBand_) {
            const uint32_t rows = uint32_t(std::min<size_t>(kBandRows, plan_.shape.height - band * kBandRows));
            image_.row_offset = int(band * kBandRows);
            image_.col_offset = 0;
            if (!TIFFRGBAImageGet(&image_, band_.data(), uint32_t(plan_.shape.width), rows))
                return false;
            loadedBand_ = band;
        }
        const uint32_t* row = band_.data() + (next_ - band * kBandRows) * plan_.shape.width;
        for (size_t x = 0; x < plan_.shape.width; ++x) {
            // libtiff packs a pixel into one 32-bit number; its macros take it apart by value, so
            // the byte order of the machine does not matter.
            destination[4 * x] = uint8_t(TIFFGetR(row[x]));
            destination[4 * x + 1] = uint8_t(TIFFGetG(row[x]));
            destination[4 * x + 2] = uint8_t(TIFFGetB(row[x]));
            destination[4 * x + 3] = uint8_t(TIFFGetA(row[x]));
        }
        ++next_;
        return true;
    }
    // Moves the position only; the band is decoded by the next readRow().
    bool skipRows(size_t count) override
    {
        if (count > plan_.shape.height - next_)
            return false;
        next_ += count;
        return true;
    }

private:
    // Bounds the buffer whatever the height: an image 1000 pixels wide needs 32000 packed pixels,
    // 128000 bytes.
    static constexpr size_t kBandRows = 32;
    fnd::Ref<SourceBytes> bytes_;
    TiffPlan plan_;
    TiffHandle handle_;
    TIFFRGBAImage image_ {};
    bool begun_ = false;
    std::vector<uint32_t> band_;
    size_t loadedBand_ = size_t(-1);
    size_t next_ = 0;
};

// readHeader() must run first, as it fills the plan that rowSource() relies on. Its TIFF handle
// lasts for that call only; each reader opens its own on the shared bytes.
class TiffCodec final : public Codec {
public:
    using Codec::Codec;

    bool readHeader(fnd::Ref<fnd::Error>* outError) override
    {
        TiffHandle handle(bytes_->bytes, bytes_->size, name());
        if (!handle.ok())
            return failWith(outError, name(), handle.message().empty() ? "not a readable TIFF file" : handle.message());
        if (!tiffPlanFor(handle.get(), plan_, header_.width, header_.height, header_.orientation))
            return failWith(outError, name(), "TIFF directory has no image size");
        // Asks libtiff now whether its RGBA reader can take the file, so that an unsupported
        // layout fails here with a reason rather than later while rows are read.
        if (!plan_.direct) {
            char message[1024] = {};
            if (!TIFFRGBAImageOK(handle.get(), message))
                return failWith(outError, name(), message[0] ? message : "unsupported TIFF layout");
        }
        uint32_t iccLength = 0;
        void* icc = nullptr;
        // The profile pointer belongs to libtiff and is valid only while `handle` is open, so it
        // has to be used before this method returns.
        if (TIFFGetField(handle.get(), TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength > 0)
            header_.icc = fnd::Data::create(icc, iccLength);
        header_.hasAlpha = plan_.alpha;
        return checkDecodeSize(header_.width, header_.height, plan_.shape.bytesPerPixel(), name(), outError);
    }

    // Describes the delivered rows to cg::Image and supplies them through a row decoder. The flags
    // below must match what deliver() or the RGBA reader writes.
    fnd::Ref<cg::Image> rowSource(const DecodeRequest& request, fnd::Ref<fnd::Error>* outError) override
    {
        // A subsample of 0 means full size, like 1.
        const unsigned box = std::max(1u, request.subsample);
        const RowShape out = reducedShape(plan_.shape, box);
        // The lambda holds its own reference and its own copy of the plan, so it does not depend
        // on this codec staying alive.
        fnd::Ref<SourceBytes> bytes = bytes_;
        const TiffPlan plan = plan_;
        // Yields null when start() refuses the file.
        auto decoder = makeRowDecoder(plan_.shape, box, [bytes, plan]() -> std::unique_ptr<RowReader> {
            if (plan.direct) {
                auto reader = std::make_unique<TiffDirectReader>(bytes, plan);
                return reader->start() ? std::move(reader) : nullptr;
            }
            auto reader = std::make_unique<TiffRGBAReader>(bytes, plan);
            return reader->start() ? std::move(reader) : nullptr;
        });
        uint32_t info = 0;
        // libtiff swaps decoded samples to the machine's byte order, so the little-endian flags
        // hold on a little-endian machine whichever order the file uses.
        const SampleType sample = plan_.shape.sample;
        if (sample == SampleType::U16)
            info |= pixfmt::kByteOrder16Little;
        if (sample == SampleType::F32)
            info |= pixfmt::kByteOrder32Little | pixfmt::kFloatComponents;
        // Two channels are gray with alpha; four are RGBA or CMYK. CMYK matches neither branch
        // below and keeps its flags without alpha.
        if (plan_.shape.channels == 2 || plan_.shape.channels == 4) {
            if (plan_.model == pixfmt::Model::Gray)
                info |= pixfmt::kAlphaPremultipliedFirst;
            else if (plan_.model == pixfmt::Model::RGB)
                info |= plan_.alpha || !plan_.direct ? pixfmt::kAlphaPremultipliedLast : pixfmt::kAlphaNone;
        }
        // Colour components without alpha, used to choose a colour space: gray with alpha counts
        // as 1, RGBA as 3.
        const size_t colour = plan_.model == pixfmt::Model::Gray ? 1 : plan_.model == pixfmt::Model::CMYK ? 4 : 3;
        // Maps a stored 0 to 1.0 and the largest sample to 0.0, which is how white-is-zero gray is
        // shown without touching the rows.
        const double inverted[2] = { 1.0, 0.0 };
        const size_t bpc = plan_.shape.bytesPerSample() * 8;
        auto image = cg::Image::create(out.width, out.height, bpc, bpc * plan_.shape.channels, out.rowBytes(),
            spaceForComponents(header_.icc, colour), info, cg::DataProvider::createWithDecoder(decoder),
            plan_.minIsWhite ? inverted : nullptr, true, cg::kCGRenderingIntentDefault);
        if (!image)
            failWith(outError, name(), "cannot make an image of the decoded layout");
        return image;
    }

    void properties(fnd::Dictionary& into) const override;

private:
    TiffPlan plan_;
};

void TiffCodec::properties(fnd::Dictionary&) const { }

} // namespace

std::unique_ptr<Codec> makeTIFFCodec(fnd::Ref<SourceBytes> bytes) { return std::make_unique<TiffCodec>(std::move(bytes)); }

// Picks a layout TIFF can store, has the feeder convert the image's rows to it, and writes them as
// scanlines. Failures up to the feeder check leave `out` as it was; a later one may leave it empty
// or with part of a file.
bool encodeTIFF(const cg::Image& image, const EncodeRequest& request, std::vector<uint8_t>& out,
    fnd::Ref<fnd::Error>* outError)
{
    const pixfmt::Layout& source = image.layout();
    const pixfmt::Model model = source.model;
    const bool floatOut = source.isFloat();
    // Float sources are written as 32-bit float. Integers of 16 bits or more become 16, and
    // narrower ones become 8, so 5-bit components are widened to 8.
    const size_t bpc = floatOut ? 32 : source.bitsPerComponent >= 16 ? 16 : 8;
    const bool alpha = source.hasAlpha() && !request.dropAlpha && model != pixfmt::Model::CMYK;
    const size_t colour = model == pixfmt::Model::Gray ? 1 : model == pixfmt::Model::CMYK ? 4 : 3;
    const size_t channels = colour + (alpha ? 1 : 0);
    // Alpha is put last and premultiplied, which is what the associated-alpha tag below declares.
    uint32_t info = alpha ? pixfmt::kAlphaPremultipliedLast : pixfmt::kAlphaNone;
    if (bpc == 16)
        info |= pixfmt::kByteOrder16Little;
    if (bpc == 32)
        info |= pixfmt::kByteOrder32Little | pixfmt::kFloatComponents;
    const auto target = pixfmt::Layout::describe(model, bpc, bpc * channels, info);
    if (!target)
        return failWith(outError, request.name, "no TIFF layout for the image");
    ImageRowFeeder feeder(image, *target);
    if (!feeder.ok())
        return failWith(outError, request.name, "cannot read the image's pixels");
    // Opening the writer empties `out`.
    TiffHandle handle(&out, request.name);
    if (!handle.ok())
        return failWith(outError, request.name, "cannot start the TIFF writer");
    TIFF* tif = handle.get();
    uint16_t compression = uint16_t(request.tiffCompression);
    // A codec that this libtiff was built without would make the writing fail, so the file is
    // stored uncompressed instead.
    if (!TIFFIsCODECConfigured(compression))
        compression = COMPRESSION_NONE;
    // The tags that define the layout have to be set before the first scanline, because libtiff
    // fixes them once writing begins.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(image.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(image.height()));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(channels));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bpc));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(floatOut ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
        uint16_t(model == pixfmt::Model::Gray ? PHOTOMETRIC_MINISBLACK
                 : model == pixfmt::Model::CMYK ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
    if (alpha) {
        // Declares the additional channel; without it a reader, tiffPlanFor() included, could not
        // tell that the fourth or second sample is alpha.
        const uint16_t extra[1] = { EXTRASAMPLE_ASSOCALPHA };
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    // libtiff derives its default from the scanline size, so width, sample count and depth must
    // already be set.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    if (image.colorSpace()) {
        if (auto icc = image.colorSpace()->copyICCData(); icc && icc->length() > 0)
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc->length()), icc->bytes());
    }
    // bpc is 8, 16 or 32, so the division is exact: 100 pixels of 16-bit RGBA take 800 bytes.
    std::vector<uint8_t> row(image.width() * channels * bpc / 8);
    bool ok = true;
    // Stops at the first row that cannot be read or written.
    for (uint32_t y = 0; ok && y < image.height(); ++y)
        ok = feeder.next(row.data()) && TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    const std::string message = handle.message();
    // Closing is part of the encoding: it flushes the last strip and the directory into `out`. If
    // a row failed it is skipped, and the handle's destructor closes the file.
    ok = ok && handle.close();
    if (!ok)
        return failWith(outError, request.name, message.empty() ? "cannot encode the image as TIFF" : message);
    return true;
}

} // namespace iio::detail
