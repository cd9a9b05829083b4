// PNG through libpng: rows decoded on demand (interlaced files, which libpng
// can only give whole, are decoded once per cursor after the size check),
// 16-bit samples in host order, palettes and low bit depths expanded, alpha
// premultiplied; ICC profiles read and written (iCCP).
//
// libpng reports errors by longjmp: every library call runs inside a small
// function below that sets the jump point and holds no object with a
// destructor.

#include "Codec.hpp"
#include "FittedRows.hpp"
#include "ImageRows.hpp"
#include "RowDecoder.hpp"

#include "cg/DataProvider.hpp"
#include "iio/Library.hpp"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <png.h>

namespace iio::detail {

namespace {

struct PngReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    size_t offset = 0;
    char message[200] = {};
    // After the transforms:
    size_t width = 0, height = 0, channels = 0, bitDepth = 0, passes = 1;
    const uint8_t* icc = nullptr;
    size_t iccLength = 0;
};

void pngErrorFn(png_structp png, png_const_charp text)
{
    auto* s = static_cast<PngReadState*>(png_get_error_ptr(png));
    if (s)
        std::snprintf(s->message, sizeof s->message, "%s", text ? text : "PNG error");
    png_longjmp(png, 1);
}

void pngWarningFn(png_structp, png_const_charp) { }

// No allocation of libpng's may pass the chunk cap, whatever a chunk claims
// (a 44-byte file can claim a 2 GiB chunk): libpng sees a failed allocation
// and reports an error.
constexpr size_t kPngChunkCap = size_t(64) << 20;

png_voidp pngMallocFn(png_structp, png_alloc_size_t size)
{
    return size > kPngChunkCap ? nullptr : std::malloc(size);
}

void pngFreeFn(png_structp, png_voidp pointer) { std::free(pointer); }

// Text chunks are not read (the metadata comes from Exiv2): libpng passes over them.
constexpr png_byte kPngSkippedChunks[] = { 't', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0', 'i', 'T', 'X', 't', '\0' };

void pngReadFn(png_structp png, png_bytep out, size_t count)
{
    auto* s = static_cast<PngReadState*>(png_get_io_ptr(png));
    if (count > s->size - s->offset)
        png_error(png, "truncated PNG stream");
    std::memcpy(out, s->bytes + s->offset, count);
    s->offset += count;
}

bool pngOpen(PngReadState* s, const uint8_t* bytes, size_t size)
{
    s->bytes = bytes;
    s->size = size;
    s->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, s, pngErrorFn, pngWarningFn, nullptr, pngMallocFn,
        pngFreeFn);
    if (!s->png)
        return false;
    s->info = png_create_info_struct(s->png);
    if (!s->info)
        return false;
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_set_read_fn(s->png, s, pngReadFn);
    png_set_user_limits(s->png, uint32_t(kMaxPixelsPerSide), uint32_t(kMaxPixelsPerSide));
    png_set_chunk_malloc_max(s->png, kPngChunkCap);
    png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_NEVER, kPngSkippedChunks, 3);
    png_read_info(s->png, s->info);
    png_set_expand(s->png);
    if (png_get_bit_depth(s->png, s->info) == 16)
        png_set_swap(s->png);
    // Grey with alpha, stored or expanded from a tRNS colour key, is delivered alpha first.
    const int type = png_get_color_type(s->png, s->info);
    if (type == PNG_COLOR_TYPE_GRAY_ALPHA
        || (type == PNG_COLOR_TYPE_GRAY && png_get_valid(s->png, s->info, PNG_INFO_tRNS)))
        png_set_swap_alpha(s->png);
    s->passes = size_t(png_set_interlace_handling(s->png));
    png_read_update_info(s->png, s->info);
    s->width = png_get_image_width(s->png, s->info);
    s->height = png_get_image_height(s->png, s->info);
    s->channels = png_get_channels(s->png, s->info);
    s->bitDepth = png_get_bit_depth(s->png, s->info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(s->png, s->info, &name, &compression, &profile, &profileLength) && profile) {
        s->icc = profile;
        s->iccLength = profileLength;
    }
    return true;
}

bool pngReadOneRow(PngReadState* s, uint8_t* row)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_read_row(s->png, row, nullptr);
    return true;
}

bool pngReadAll(PngReadState* s, uint8_t** rows)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_read_image(s->png, rows);
    return true;
}

void pngClose(PngReadState* s)
{
    if (s->png)
        png_destroy_read_struct(&s->png, s->info ? &s->info : nullptr, nullptr);
    s->png = nullptr;
    s->info = nullptr;
}

class PngRowReader final : public RowReader {
public:
    PngRowReader(fnd::Ref<SourceBytes> bytes, const RowShape& shape) : bytes_(std::move(bytes)), shape_(shape)
    {
        nativeRowBytes_ = shape.rowBytes();
    }
    ~PngRowReader() override { pngClose(&state_); }
    bool start()
    {
        if (!pngOpen(&state_, bytes_->bytes, bytes_->size) || state_.width != shape_.width
            || state_.height != shape_.height || state_.channels != shape_.channels)
            return false;
        if (state_.passes > 1) {
            whole_.assign(shape_.rowBytes() * shape_.height, 0);
            std::vector<uint8_t*> rows(shape_.height);
            for (size_t y = 0; y < shape_.height; ++y)
                rows[y] = whole_.data() + y * shape_.rowBytes();
            if (!pngReadAll(&state_, rows.data()))
                return false;
        }
        return true;
    }
    bool readRow(uint8_t* destination) override
    {
        if (next_ >= shape_.height)
            return false;
        if (!whole_.empty())
            std::memcpy(destination, whole_.data() + next_ * shape_.rowBytes(), shape_.rowBytes());
        else if (!pngReadOneRow(&state_, destination))
            return false;
        ++next_;
        if (shape_.channels == 2)
            premultiplyRow(destination, shape_.width, 2, 0, shape_.sample);
        else if (shape_.channels == 4)
            premultiplyRow(destination, shape_.width, 4, 3, shape_.sample);
        return true;
    }
    bool skipRows(size_t count) override
    {
        if (!whole_.empty()) {
            if (count > shape_.height - next_)
                return false;
            next_ += count;
            return true;
        }
        return RowReader::skipRows(count);
    }

private:
    fnd::Ref<SourceBytes> bytes_;
    RowShape shape_;
    PngReadState state_ {};
    std::vector<uint8_t> whole_;
    size_t next_ = 0;
};

class PngCodec final : public Codec {
public:
    using Codec::Codec;

    bool readHeader(fnd::Ref<fnd::Error>* outError) override
    {
        PngReadState s {};
        const bool ok = pngOpen(&s, bytes_->bytes, bytes_->size);
        if (ok) {
            shape_.width = s.width;
            shape_.height = s.height;
            shape_.channels = s.channels;
            shape_.sample = s.bitDepth == 16 ? SampleType::U16 : SampleType::U8;
            interlaced_ = s.passes > 1;
            if (s.icc)
                header_.icc = fnd::Data::create(s.icc, s.iccLength);
        }
        const std::string message = s.message[0] ? s.message : "not a readable PNG stream";
        pngClose(&s);
        if (!ok || (s.bitDepth != 8 && s.bitDepth != 16) || shape_.channels < 1 || shape_.channels > 4)
            return failWith(outError, name(), message);
        header_.width = shape_.width;
        header_.height = shape_.height;
        header_.hasAlpha = shape_.channels == 2 || shape_.channels == 4;
        return checkDecodeSize(shape_.width, shape_.height, shape_.bytesPerPixel(), name(), outError);
    }

    fnd::Ref<cg::Image> rowSource(const DecodeRequest& request, fnd::Ref<fnd::Error>* outError) override
    {
        const bool fit = request.fitWidth > 0 && canFitRows(shape_, request.fitWidth, request.fitHeight);
        const unsigned box = fit ? 1u : std::max(1u, request.subsample);
        RowShape out = reducedShape(shape_, box);
        fnd::Ref<SourceBytes> bytes = bytes_;
        const RowShape shape = shape_;
        RowReaderFactory factory = [bytes, shape]() -> std::unique_ptr<RowReader> {
            auto reader = std::make_unique<PngRowReader>(bytes, shape);
            if (!reader->start())
                return nullptr;
            return reader;
        };
        fnd::Ref<cg::ImageDecoder> decoder;
        if (fit) {
            out.width = request.fitWidth;
            out.height = request.fitHeight;
            // Rows are premultiplied as they are read: alpha first for grey, last for RGB.
            const int alpha = shape_.channels == 2 ? 0 : shape_.channels == 4 ? 3 : -1;
            decoder = makeFittedRowDecoder(shape_, out.width, out.height, alpha, std::move(factory));
        } else {
            decoder = makeRowDecoder(shape_, box, std::move(factory));
        }
        const bool sixteen = shape_.sample == SampleType::U16;
        uint32_t info = sixteen ? pixfmt::kByteOrder16Little : 0;
        if (shape_.channels == 2)
            info |= pixfmt::kAlphaPremultipliedFirst;
        else if (shape_.channels == 4)
            info |= pixfmt::kAlphaPremultipliedLast;
        const size_t colour = shape_.channels <= 2 ? 1 : 3;
        const size_t bpc = sixteen ? 16 : 8;
        auto image = cg::Image::create(out.width, out.height, bpc, bpc * shape_.channels, out.rowBytes(),
            spaceForComponents(header_.icc, colour), info, cg::DataProvider::createWithDecoder(decoder), nullptr,
            true, cg::kCGRenderingIntentDefault);
        if (!image)
            failWith(outError, name(), "cannot make an image of the decoded layout");
        return image;
    }

private:
    RowShape shape_;
    bool interlaced_ = false;
};

// ---- Encoding ----

struct PngWriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t>* out = nullptr;
    char message[200] = {};
};

void pngWriteErrorFn(png_structp png, png_const_charp text)
{
    auto* s = static_cast<PngWriteState*>(png_get_error_ptr(png));
    if (s)
        std::snprintf(s->message, sizeof s->message, "%s", text ? text : "PNG error");
    png_longjmp(png, 1);
}

void pngWriteFn(png_structp png, png_bytep data, size_t count)
{
    auto* s = static_cast<PngWriteState*>(png_get_io_ptr(png));
    s->out->insert(s->out->end(), data, data + count);
}

void pngFlushFn(png_structp) { }

bool pngWriteStart(PngWriteState* s, size_t width, size_t height, int depth, int type, const uint8_t* icc,
    size_t iccLength)
{
    s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s, pngWriteErrorFn, pngWarningFn);
    if (!s->png)
        return false;
    s->info = png_create_info_struct(s->png);
    if (!s->info)
        return false;
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_set_write_fn(s->png, s, pngWriteFn, pngFlushFn);
    png_set_IHDR(s->png, s->info, png_uint_32(width), png_uint_32(height), depth, type, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (icc && iccLength > 0)
        png_set_iCCP(s->png, s->info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, icc, png_uint_32(iccLength));
    png_write_info(s->png, s->info);
    return true;
}

bool pngWriteOneRow(PngWriteState* s, const uint8_t* row)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_write_row(s->png, row);
    return true;
}

bool pngWriteFinish(PngWriteState* s)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_write_end(s->png, nullptr);
    return true;
}

struct PngWriteGuard {
    PngWriteState* s;
    ~PngWriteGuard()
    {
        if (s->png)
            png_destroy_write_struct(&s->png, s->info ? &s->info : nullptr);
    }
};

} // namespace

std::unique_ptr<Codec> makePNGCodec(fnd::Ref<SourceBytes> bytes) { return std::make_unique<PngCodec>(std::move(bytes)); }

bool encodePNG(const cg::Image& image, const EncodeRequest& request, std::vector<uint8_t>& out,
    fnd::Ref<fnd::Error>* outError)
{
    const pixfmt::Layout& source = image.layout();
    if (source.model == pixfmt::Model::CMYK)
        return failWith(outError, request.name, "PNG cannot hold CMYK images");
    const bool gray = source.model == pixfmt::Model::Gray;
    const bool alpha = source.hasAlpha() && !request.dropAlpha;
    const size_t depth = source.bitsPerComponent >= 16 ? 16 : 8;
    const size_t channels = (gray ? 1 : 3) + (alpha ? 1 : 0);
    // PNG stores straight alpha and big-endian 16-bit samples (the default byte order).
    const auto target = pixfmt::Layout::describe(source.model, depth, depth * channels,
        alpha ? pixfmt::kAlphaLast : pixfmt::kAlphaNone);
    if (!target)
        return failWith(outError, request.name, "no PNG layout for the image");
    ImageRowFeeder feeder(image, *target);
    if (!feeder.ok())
        return failWith(outError, request.name, "cannot read the image's pixels");
    const int type = gray ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                          : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    fnd::Ref<fnd::Data> icc = image.colorSpace() ? image.colorSpace()->copyICCData() : fnd::Ref<fnd::Data>();
    std::vector<uint8_t> row(image.width() * channels * depth / 8);
    out.clear();
    PngWriteState s {};
    s.out = &out;
    PngWriteGuard guard { &s };
    bool ok = pngWriteStart(&s, image.width(), image.height(), int(depth), type, icc ? icc->bytes() : nullptr,
        icc ? icc->length() : 0);
    for (size_t y = 0; ok && y < image.height(); ++y)
        ok = feeder.next(row.data()) && pngWriteOneRow(&s, row.data());
    ok = ok && pngWriteFinish(&s);
    if (!ok)
        return failWith(outError, request.name, s.message[0] ? s.message : "cannot encode the image as PNG");
    return true;
}

} // namespace iio::detail
