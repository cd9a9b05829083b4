// JPEG through libjpeg-turbo: scanline decoding with DCT scaling (1/2, 1/4,
// 1/8) and a box reduction for other factors, skipping with
// jpeg_skip_scanlines, the extended RGBX output space for 32-bit layouts
// (pad 0xFF), Adobe CMYK inverted, ICC profiles read and written (APP2).
//
// libjpeg reports errors by longjmp: every library call runs inside a small
// function below that sets the jump point and holds no object with a
// destructor, so a jump never skips one.

#include "Codec.hpp"
#include "FittedRows.hpp"
#include "ImageRows.hpp"
#include "RowDecoder.hpp"

#include "cg/DataProvider.hpp"
#include "iio/Library.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace iio::detail {

namespace {

// Turns a JPEG stream into an image backed by a row decoder, and encodes an image back into JPEG
// bytes. Reading the header fills the codec's size, profile and scan flags; asking for a row
// source then probes the scaled size with a short-lived decompressor and hands over a factory that
// starts a fresh one for the rows. Decoding and encoding share the error manager and the setjmp
// wrappers. readHeader has to succeed before rowSource, which relies on the fields it fills. A
// static initializer also registers the codec with the graphics library.
struct JpegErrorManager {
    // Must stay the first member: libjpeg knows only a jpeg_error_mgr pointer, and jpegErrorExit
    // casts that pointer back to the whole struct.
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg does not expect error_exit to return, so this jumps to the setjmp of the running
// wrapper, whose second return, with value 1, takes the failure branch.
void jpegErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

// Replaces the default handler that prints to stderr, so warnings, such as the one for a truncated
// stream, pass silently and decoding goes on.
void jpegOutputMessage(j_common_ptr) { }

// The decompressor and its error manager; destroyed with the reader.
struct JpegDecodeState {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    bool created = false;
};

bool jpegCreateDecompress(JpegDecodeState* s, const uint8_t* bytes, size_t size)
{
    s->cinfo.err = jpeg_std_error(&s->err.pub);
    s->err.pub.error_exit = jpegErrorExit;
    s->err.pub.output_message = jpegOutputMessage;
    s->err.message[0] = 0;
    if (setjmp(s->err.jump))
        return false;
    jpeg_create_decompress(&s->cinfo);
    s->created = true;
    jpeg_mem_src(&s->cinfo, bytes, static_cast<unsigned long>(size));
    return true;
}

bool jpegReadHeader(JpegDecodeState* s, bool saveMarkers)
{
    if (setjmp(s->err.jump))
        return false;
    // Markers must be requested before jpeg_read_header, which otherwise drops them. 0xFFFF is the
    // largest length a marker segment can state, so nothing is cut off.
    if (saveMarkers) {
        jpeg_save_markers(&s->cinfo, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&s->cinfo, JPEG_APP0 + 2, 0xFFFF);
    }
    return jpeg_read_header(&s->cinfo, TRUE) == JPEG_HEADER_OK;
}

// Needs the APP2 markers saved by jpegReadHeader with saveMarkers set. On success the library
// allocates *icc with malloc and the caller frees it; a stream without a profile returns false.
bool jpegReadICC(JpegDecodeState* s, JOCTET** icc, unsigned* length)
{
    if (setjmp(s->err.jump))
        return false;
    return jpeg_read_icc_profile(&s->cinfo, icc, length);
}

// After the header: whether the stream codes its image in several scans (a
// decoder then holds every coefficient and reads every scan before its first row).
bool jpegHasMultipleScans(JpegDecodeState* s)
{
    if (setjmp(s->err.jump))
        return true;
    return jpeg_has_multiple_scans(&s->cinfo);
}

bool jpegCalcOutput(JpegDecodeState* s)
{
    if (setjmp(s->err.jump))
        return false;
    jpeg_calc_output_dimensions(&s->cinfo);
    return true;
}

// The output colour space and scale must be set before this call, which fixes them for the decode.
// For a multi-scan stream it also absorbs all the scans, so it can take much of the total time.
bool jpegStart(JpegDecodeState* s)
{
    if (setjmp(s->err.jump))
        return false;
    return jpeg_start_decompress(&s->cinfo);
}

bool jpegReadLine(JpegDecodeState* s, uint8_t* row)
{
    if (setjmp(s->err.jump))
        return false;
    JSAMPROW rows[1] = { row };
    return jpeg_read_scanlines(&s->cinfo, rows, 1) == 1;
}

bool jpegSkipLines(JpegDecodeState* s, JDIMENSION count)
{
    if (setjmp(s->err.jump))
        return false;
    return jpeg_skip_scanlines(&s->cinfo, count) == count;
}

void jpegDestroyDecompress(JpegDecodeState* s)
{
    if (!s->created)
        return;
    if (setjmp(s->err.jump))
        return;
    jpeg_destroy_decompress(&s->cinfo);
    s->created = false;
}

// True when the stream reaches its end-of-image marker: segments are walked by
// their lengths and entropy-coded data up to the next marker (0xFF00 stuffing
// and restart markers are part of the data). A stream cut short makes libjpeg
// warn and pad the missing rows with grey; the source reports it incomplete.
bool jpegStreamComplete(const uint8_t* b, size_t size)
{
    size_t i = 2;  // after SOI
    while (i + 1 < size) {
        if (b[i] != 0xFF)
            return false;
        const uint8_t m = b[i + 1];
        if (m == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (m == 0xD9)
            return true;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            i += 2;
            continue;
        }
        if (i + 3 >= size)
            return false;
        // The big-endian length counts its own two bytes but not the marker: FF E0 00 10 gives 2 +
        // 16, so i moves 18 bytes to the next marker.
        i += 2 + ((size_t(b[i + 2]) << 8) | b[i + 3]);
        if (m != 0xDA)
            continue;
        // Entropy-coded data: jump from one 0xFF to the next.
        while (i + 1 < size) {
            // The search leaves out the last byte so that b[i + 1] below can be read. A lone 0xFF
            // at the end thus counts as incomplete.
            const void* ff = std::memchr(b + i, 0xFF, size - 1 - i);
            if (!ff)
                return false;
            i = size_t(static_cast<const uint8_t*>(ff) - b);
            const uint8_t next = b[i + 1];
            // FF 00 and FF D0 to FF D7 stay in the data; another byte ends the scan with i on its
            // 0xFF, where the outer loop reads the marker. A progressive stream passes here once
            // per scan.
            if (next != 0 && (next < 0xD0 || next > 0xD7))
                break;
            ++i;
        }
    }
    return false;
}

// The decode parameters a header and a subsample request give.
struct JpegPlan {
    J_COLOR_SPACE outSpace = JCS_RGB;
    unsigned scaleNum = 1;     // DCT scaling: scaleNum / scale
    unsigned scale = 1;        // DCT scaling denominator
    size_t channels = 3;
    bool invert = false;       // Adobe CMYK stores inverted values
};

JpegPlan jpegPlanFor(const jpeg_decompress_struct& cinfo, const DecodeRequest& request)
{
    JpegPlan plan;
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        plan.outSpace = JCS_GRAYSCALE;
        plan.channels = 1;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        plan.outSpace = JCS_CMYK;
        plan.channels = 4;
        plan.invert = cinfo.saw_Adobe_marker;
        break;
    default:
        // The extended spaces write 0xFF into the padding byte.
        plan.outSpace = !request.preferRGB32 ? JCS_RGB : request.skipFirst ? JCS_EXT_XRGB : JCS_EXT_RGBX;
        plan.channels = request.preferRGB32 ? 4 : 3;
        break;
    }
    if (request.fitWidth > 0 && request.fitHeight > 0) {
        // The smallest n / 8 whose output still covers the fitted size.
        const auto covers = [&](unsigned n) {
            // Rounds up, as libjpeg does for scaled sizes. For 4000 x 3000 fitted to 1000 x 750, n
            // = 1 gives 500 x 375 and fails, n = 2 gives 1000 x 750, so the plan is 2 / 8.
            return (size_t(cinfo.image_width) * n + 7) / 8 >= request.fitWidth
                && (size_t(cinfo.image_height) * n + 7) / 8 >= request.fitHeight;
        };
        plan.scale = 8;
        plan.scaleNum = 8;
        for (unsigned n = 1; n < 8; ++n)
            if (covers(n)) {
                plan.scaleNum = n;
                break;
            }
        return plan;
    }
    // Takes the largest DCT reduction that divides the factor and leaves the rest to the box step
    // in rowSource: 16 gives 8 and a box of 2, 6 gives 2 and a box of 3, 3 keeps scale 1 and a box
    // of 3.
    for (unsigned d : { 8u, 4u, 2u })
        if (request.subsample % d == 0) {
            plan.scale = d;
            break;
        }
    return plan;
}

// Delivers the scaled rows from top to bottom. start() must return true before the first readRow
// or skipRows, and there is no way back: rereading needs a new reader from the factory.
class JpegRowReader final : public RowReader {
public:
    JpegRowReader(fnd::Ref<SourceBytes> bytes, const JpegPlan& plan) : bytes_(std::move(bytes)), plan_(plan) { }
    // libjpeg reads straight from the source memory. This body runs before the members are
    // destroyed, so bytes_ still holds that memory while the decompressor goes.
    ~JpegRowReader() override { jpegDestroyDecompress(&state_); }

    bool start(size_t width, size_t height)
    {
        if (!jpegCreateDecompress(&state_, bytes_->bytes, bytes_->size) || !jpegReadHeader(&state_, false))
            return false;
        // jpeg_read_header has just filled in defaults for these fields, so the plan must be
        // applied after it and before the start.
        state_.cinfo.out_color_space = plan_.outSpace;
        state_.cinfo.scale_num = plan_.scaleNum;
        state_.cinfo.scale_denom = plan_.scale;
        if (!jpegStart(&state_))
            return false;
        // The stream must give the size the image was made with.
        return state_.cinfo.output_width == width && state_.cinfo.output_height == height
            && size_t(state_.cinfo.output_components) == plan_.channels;
    }
    bool readRow(uint8_t* destination) override
    {
        if (!jpegReadLine(&state_, destination))
            return false;
        if (plan_.invert) {
            const size_t n = size_t(state_.cinfo.output_width) * plan_.channels;
            for (size_t i = 0; i < n; ++i)
                destination[i] = uint8_t(255 - destination[i]);
        }
        return true;
    }
    bool skipRows(size_t count) override
    {
        if (count == 0)
            return true;
        if (count > state_.cinfo.output_height - state_.cinfo.output_scanline)
            return false;
        return jpegSkipLines(&state_, JDIMENSION(count));
    }

private:
    fnd::Ref<SourceBytes> bytes_;
    JpegPlan plan_;
    JpegDecodeState state_ {};
};

class JpegCodec final : public Codec {
public:
    using Codec::Codec;

    bool readHeader(fnd::Ref<fnd::Error>* outError) override
    {
        JpegDecodeState s {};
        bool ok = jpegCreateDecompress(&s, bytes_->bytes, bytes_->size) && jpegReadHeader(&s, true);
        if (!ok) {
            const std::string message = s.err.message[0] ? s.err.message : "not a readable JPEG stream";
            jpegDestroyDecompress(&s);
            return failWith(outError, name(), message);
        }
        header_.width = s.cinfo.image_width;
        header_.height = s.cinfo.image_height;
        colorSpace_ = s.cinfo.jpeg_color_space;
        progressive_ = s.cinfo.progressive_mode;
        multipleScans_ = jpegHasMultipleScans(&s);
        components_ = size_t(s.cinfo.num_components);
        JOCTET* icc = nullptr;
        unsigned iccLength = 0;
        // A missing or unreadable profile does not fail the header; header_.icc is just not
        // assigned.
        if (jpegReadICC(&s, &icc, &iccLength) && icc)
            header_.icc = fnd::Data::create(icc, iccLength);
        std::free(icc);
        jpegDestroyDecompress(&s);
        return checkDecodeSize(header_.width, header_.height, 4, name(), outError);
    }

    bool decodesInOnePass() const override { return !multipleScans_; }

    // Walks the whole stream: the header read leaves it to the first caller that asks.
    bool streamComplete() const override { return jpegStreamComplete(bytes_->bytes, bytes_->size); }

    // Probes the stream for its scaled size, then wires up the decoder without decoding a row.
    // libjpeg stores a coefficient in 16 bits, hence two bytes per component in the progressive
    // check: three components count as 6 bytes per pixel.
    fnd::Ref<cg::Image> rowSource(const DecodeRequest& request, fnd::Ref<fnd::Error>* outError) override
    {
        // Progressive streams keep every coefficient of the image while decoding.
        if (progressive_ && !checkDecodeSize(header_.width, header_.height, components_ * 2, name(), outError))
            return {};
        JpegDecodeState s {};
        const bool ok = jpegCreateDecompress(&s, bytes_->bytes, bytes_->size) && jpegReadHeader(&s, false);
        if (!ok) {
            jpegDestroyDecompress(&s);
            failWith(outError, name(), "not a readable JPEG stream");
            return {};
        }
        const JpegPlan plan = jpegPlanFor(s.cinfo, request);
        s.cinfo.out_color_space = plan.outSpace;
        s.cinfo.scale_num = plan.scaleNum;
        s.cinfo.scale_denom = plan.scale;
        const bool calculated = jpegCalcOutput(&s);
        RowShape native;
        native.width = s.cinfo.output_width;
        native.height = s.cinfo.output_height;
        native.channels = plan.channels;
        jpegDestroyDecompress(&s);
        if (!calculated || !checkDecodeSize(native.width, native.height, native.channels, name(), outError)) {
            if (!calculated)
                failWith(outError, name(), "cannot scale the JPEG stream");
            return {};
        }
        const bool fit = request.fitWidth > 0 && canFitRows(native, request.fitWidth, request.fitHeight);
        // What the DCT step did not cover: subsample 6 with scale 2 leaves 3. A fitted decode
        // brings the rows to their final size itself, so its box is 1.
        const unsigned box = fit ? 1u : std::max(1u, request.subsample / plan.scale);
        RowShape out = reducedShape(native, box);
        fnd::Ref<SourceBytes> bytes = bytes_;
        const size_t w = native.width, h = native.height;
        // Captures copies and a reference to the bytes, not this, so the decoder can outlive the
        // codec. jpegProviderDecoder depends on that, as its codec is a local.
        RowReaderFactory factory = [bytes, plan, w, h]() -> std::unique_ptr<RowReader> {
            auto reader = std::make_unique<JpegRowReader>(bytes, plan);
            if (!reader->start(w, h))
                return nullptr;
            return reader;
        };
        fnd::Ref<cg::ImageDecoder> decoder;
        if (fit) {
            out.width = request.fitWidth;
            out.height = request.fitHeight;
            decoder = makeFittedRowDecoder(native, out.width, out.height, -1, std::move(factory));
        } else {
            decoder = makeRowDecoder(native, box, std::move(factory));
        }
        // The padding byte counts in the pixel size but not as colour: RGBX is 32 bits per pixel
        // with a three-component colour space.
        const bool padded = plan.outSpace == JCS_EXT_RGBX || plan.outSpace == JCS_EXT_XRGB;
        const size_t colour = padded ? 3 : plan.channels;
        const uint32_t info = plan.outSpace == JCS_EXT_RGBX ? pixfmt::kAlphaNoneSkipLast
            : plan.outSpace == JCS_EXT_XRGB                 ? pixfmt::kAlphaNoneSkipFirst
                                                            : pixfmt::kAlphaNone;
        auto image = cg::Image::create(out.width, out.height, 8, 8 * plan.channels, out.rowBytes(),
            spaceForComponents(header_.icc, colour), info, cg::DataProvider::createWithDecoder(decoder), nullptr,
            true, cg::kCGRenderingIntentDefault);
        if (!image)
            failWith(outError, name(), "cannot make an image of the decoded layout");
        return image;
    }

    fnd::Ref<fnd::Data> thumbnail() const override;

private:
    J_COLOR_SPACE colorSpace_ = JCS_UNKNOWN;
    bool progressive_ = false;
    bool multipleScans_ = false;
    size_t components_ = 3;
};

} // namespace

// Defined in Metadata.cpp. It has to be declared outside the unnamed namespace to have external
// linkage, so thumbnail() is defined after it rather than in the class.
fnd::Ref<fnd::Data> exifThumbnailBytes(const SourceBytes& bytes);

fnd::Ref<fnd::Data> JpegCodec::thumbnail() const { return exifThumbnailBytes(*bytes_); }

std::unique_ptr<Codec> makeJPEGCodec(fnd::Ref<SourceBytes> bytes) { return std::make_unique<JpegCodec>(std::move(bytes)); }

// ---- Encoding ----

namespace {

struct JpegEncodeState {
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    // Null tells jpeg_mem_dest to allocate the output itself, with malloc. The library keeps the
    // address of this field, so the state must stay in place once the compressor is created.
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    bool created = false;
};

bool jpegCreateCompress(JpegEncodeState* s)
{
    s->cinfo.err = jpeg_std_error(&s->err.pub);
    s->err.pub.error_exit = jpegErrorExit;
    s->err.pub.output_message = jpegOutputMessage;
    s->err.message[0] = 0;
    if (setjmp(s->err.jump))
        return false;
    jpeg_create_compress(&s->cinfo);
    s->created = true;
    jpeg_mem_dest(&s->cinfo, &s->buffer, &s->length);
    return true;
}

bool jpegStartCompress(JpegEncodeState* s, size_t width, size_t height, int components, J_COLOR_SPACE space,
    int quality, const uint8_t* icc, unsigned iccLength)
{
    if (setjmp(s->err.jump))
        return false;
    s->cinfo.image_width = JDIMENSION(width);
    s->cinfo.image_height = JDIMENSION(height);
    s->cinfo.input_components = components;
    s->cinfo.in_color_space = space;
    // The stored colour space is picked from in_color_space, so the input fields come first. This
    // call also resets the quantization tables, so jpeg_set_quality has to follow it.
    jpeg_set_defaults(&s->cinfo);
    jpeg_set_quality(&s->cinfo, quality, TRUE);
    jpeg_start_compress(&s->cinfo, TRUE);
    // The profile goes out as APP2 markers, which must come after jpeg_start_compress and before
    // the first row.
    if (icc && iccLength > 0)
        jpeg_write_icc_profile(&s->cinfo, icc, iccLength);
    return true;
}

bool jpegWriteLine(JpegEncodeState* s, uint8_t* row)
{
    if (setjmp(s->err.jump))
        return false;
    JSAMPROW rows[1] = { row };
    return jpeg_write_scanlines(&s->cinfo, rows, 1) == 1;
}

bool jpegFinishCompress(JpegEncodeState* s)
{
    if (setjmp(s->err.jump))
        return false;
    jpeg_finish_compress(&s->cinfo);
    return true;
}

void jpegDestroyCompress(JpegEncodeState* s)
{
    if (s->created && !setjmp(s->err.jump))
        jpeg_destroy_compress(&s->cinfo);
    s->created = false;
    std::free(s->buffer);
    s->buffer = nullptr;
}

// Frees the compressor whatever path the encoder leaves by.
struct JpegEncodeGuard {
    JpegEncodeState* state;
    ~JpegEncodeGuard() { jpegDestroyCompress(state); }
};

} // namespace

int jpegQualityFor(double quality)
{
    if (quality < 0)
        return 75;
    // 0.8 gives 80; 0 gives 0 and is raised to 1, and 1.5 gives 150 and is cut to 100.
    const long q = std::lround(quality * 100.0);
    return int(std::clamp<long>(q, 1, 100));
}

bool encodeJPEG(const cg::Image& image, const EncodeRequest& request, std::vector<uint8_t>& out,
    fnd::Ref<fnd::Error>* outError)
{
    const pixfmt::Model model = image.layout().model;
    int components = 3;
    J_COLOR_SPACE space = JCS_RGB;
    if (model == pixfmt::Model::Gray) {
        components = 1;
        space = JCS_GRAYSCALE;
    } else if (model == pixfmt::Model::CMYK) {
        components = 4;
        space = JCS_CMYK;
    }
    const auto target = pixfmt::Layout::describe(model, 8, size_t(8 * components), 0);
    if (!target)
        return failWith(outError, request.name, "no JPEG layout for the image");
    ImageRowFeeder feeder(image, *target);
    if (!feeder.ok())
        return failWith(outError, request.name, "cannot read the image's pixels");
    fnd::Ref<fnd::Data> icc = image.colorSpace() ? image.colorSpace()->copyICCData() : fnd::Ref<fnd::Data>();
    std::vector<uint8_t> row(image.width() * size_t(components));
    JpegEncodeState s {};
    // Declared after s, so it is destroyed first. By then the message or the output bytes have
    // already been taken from s.
    JpegEncodeGuard guard { &s };
    bool ok = jpegCreateCompress(&s)
        && jpegStartCompress(&s, image.width(), image.height(), components, space, jpegQualityFor(request.quality),
            icc ? icc->bytes() : nullptr, icc ? unsigned(icc->length()) : 0u);
    for (size_t y = 0; ok && y < image.height(); ++y) {
        ok = feeder.next(row.data());
        // libjpeg puts an Adobe marker into CMYK output, and the decoder above inverts streams
        // that carry one, so a 0 is stored as 255 and read back as 0.
        if (ok && space == JCS_CMYK)
            for (auto& v : row)
                v = uint8_t(255 - v);
        ok = ok && jpegWriteLine(&s, row.data());
    }
    ok = ok && jpegFinishCompress(&s);
    if (!ok)
        return failWith(outError, request.name, s.err.message[0] ? s.err.message : "cannot encode the image as JPEG");
    out.assign(s.buffer, s.buffer + s.length);
    return true;
}

// The graphics library's JPEG data-provider images decode through this codec.
namespace {

fnd::Ref<cg::Image> jpegProviderDecoder(fnd::Ref<cg::DataProvider> jpegData, const double* decode,
    bool shouldInterpolate, cg::ColorRenderingIntent intent)
{
    if (!jpegData)
        return {};
    auto data = jpegData->copyData();
    auto bytes = SourceBytes::withData(data);
    if (!bytes)
        return {};
    JpegCodec codec(bytes);
    if (!codec.readHeader(nullptr))
        return {};
    auto image = codec.rowSource(DecodeRequest {}, nullptr);
    if (!image)
        return {};
    // The row source was made with a default request; the caller's decode array, interpolation and
    // intent are applied by building a second image over the same data provider.
    return cg::Image::create(image->width(), image->height(), image->bitsPerComponent(), image->bitsPerPixel(),
        image->bytesPerRow(), image->colorSpace(), image->bitmapInfo(), image->dataProvider(), decode,
        shouldInterpolate, intent);
}

// The registration is a side effect of initializing this variable during static initialization;
// nothing reads the value.
[[maybe_unused]] const bool gJpegProviderDecoderInstalled = [] {
    cg::Image::setJPEGDecoder(&jpegProviderDecoder);
    return true;
}();

} // namespace

} // namespace iio::detail
