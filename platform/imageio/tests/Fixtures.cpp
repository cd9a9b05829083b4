// Fixture writers over libjpeg, libpng and libtiff.

#include "Fixtures.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace iiotest {

// Encodes pattern functions into JPEG, PNG, TIFF and DNG bytes by driving the codec libraries
// directly. Each writer sets the header fields first, then asks the pattern for samples row by row
// and hands the rows to the library. JPEG and PNG are built in memory, whereas TIFF and DNG pass
// through a temporary file that is read back and deleted. writeDNG also calls writeJPEG for its
// preview. Library results go mostly unchecked, so callers must pass layouts that the codecs
// accept. This overload uses the default JpegLayout.
std::vector<uint8_t> writeJPEG(size_t w, size_t h, int components, int quality, const Pattern& p)
{
    return writeJPEG(w, h, components, quality, p, JpegLayout {});
}

std::vector<uint8_t> writeJPEG(
    size_t w, size_t h, int components, int quality, const Pattern& p, const JpegLayout& layout)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager has to be in place before the compressor is created, as creation already
    // reports errors through it. The standard one ends the process on a fatal error.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // A null buffer and zero length make jpeg_mem_dest allocate the output itself. It may move as
    // it grows, and the caller frees it.
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    // Defaults depend on in_color_space and overwrite quality, sampling and scan settings, so they
    // come after the former and before the latter.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Only three-component files are converted to luma and chroma, so the sampling factors have no
    // meaning for grey or CMYK ones.
    if (components == 3) {
        cinfo.comp_info[0].h_samp_factor = layout.hSample;
        cinfo.comp_info[0].v_samp_factor = layout.vSample;
        for (int c = 1; c < 3; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.restart_in_rows = layout.restartRows;
    if (layout.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(w * size_t(components));
    for (size_t y = 0; y < h; ++y) {
        // Pattern values are cut to their low byte, so 300 is stored as 44.
        for (size_t x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c)
                row[x * size_t(components) + size_t(c)] = uint8_t(p(x, y, size_t(c)));
        JSAMPROW rows[1] = { row.data() };
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Finishing writes the end marker and updates buffer and length; reading them earlier would
    // give stale values.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + length);
    std::free(buffer);
    return out;
}

namespace {
// Called by libpng for each piece of output. The io pointer is the vector given to
// png_set_write_fn, which must outlive the write calls.
void fixturePngWrite(png_structp png, png_bytep data, size_t n)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Does nothing, but has to be passed: given a null flush function, libpng falls back to one that
// treats the io pointer as a FILE.
void fixturePngFlush(png_structp) { }
} // namespace

std::vector<uint8_t> writePNG(size_t w, size_t h, int channels, int depth, const Pattern& p)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, fixturePngWrite, fixturePngFlush);
    const int type = channels == 1 ? PNG_COLOR_TYPE_GRAY : channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
        : channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), depth, type, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Gives 1 for depth 8 and 2 for depth 16. Depths below 8 would give 0, so they are outside
    // what this writer takes.
    const size_t bytes = size_t(depth / 8);
    std::vector<uint8_t> row(w * size_t(channels) * bytes);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                const uint32_t v = p(x, y, size_t(c));
                uint8_t* o = &row[(x * size_t(channels) + size_t(c)) * bytes];
                if (bytes == 2) {
                    o[0] = uint8_t(v >> 8);  // PNG is big-endian
                    o[1] = uint8_t(v);
                } else {
                    o[0] = uint8_t(v);
                }
            }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> writeTIFF(const TiffSpec& s, const Pattern& p)
{
    // mkstemp replaces the six X characters in place, which is why it needs the string's mutable
    // data. Its descriptor is closed at once because libtiff opens the file again by name.
    std::string pattern = (std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) + "/iio-fixture-XXXXXX";
    char* path = pattern.data();
    const int fd = mkstemp(path);
    close(fd);
    TIFF* tif = TIFFOpen(path, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(s.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(s.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(s.samples));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(s.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(s.floatSamples ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(s.photometric));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(s.compression));
    // A negative value leaves the tag out. Otherwise exactly one extra sample is declared, and
    // s.samples has to include it.
    if (s.extraSample >= 0) {
        const uint16_t extra[1] = { uint16_t(s.extraSample) };
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    const size_t bps = size_t(s.bits);
    // Rounds up to whole bytes: 10 one-bit pixels of one sample need (10 + 7) / 8 = 2 bytes.
    const size_t rowBytes = (s.width * size_t(s.samples) * bps + 7) / 8;
    // Writes n pixels of image row y, starting at column x0, to the beginning of `row`. Strips and
    // tiles share it; strips pass x0 = 0, tiles their left edge.
    auto fill = [&](uint8_t* row, size_t y, size_t x0, size_t n) {
        for (size_t x = 0; x < n; ++x)
            for (size_t c = 0; c < size_t(s.samples); ++c) {
                const uint32_t v = p(x0 + x, y, c);
                const size_t i = x * size_t(s.samples) + c;
                if (s.floatSamples) {
                    // Maps 0 to 65535 onto 0 to 1, so one pattern can serve both 16-bit and float
                    // files. The 4-byte steps require s.bits to be 32.
                    const float f = float(v) / 65535.0f;
                    std::memcpy(row + 4 * i, &f, 4);
                } else if (bps == 16) {
                    // Samples are stored in the machine's own byte order, which is how libtiff
                    // expects them; memcpy avoids any alignment demand on the row.
                    const uint16_t u = uint16_t(v);
                    std::memcpy(row + 2 * i, &u, 2);
                } else if (bps == 8) {
                    row[i] = uint8_t(v);
                } else if (bps == 1 && v) {
                    // The first pixel sits in the highest bit: sample 10 sets 0x80 >> 2 = 0x20 in
                    // byte 1. Bits are only set, not cleared, so the buffer must be zeroed before
                    // each fill.
                    row[i >> 3] |= uint8_t(0x80 >> (i & 7));
                }
            }
    };
    if (s.tiled) {
        const uint32_t tw = 16, th = 16;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tw);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, th);
        // Counts whole bytes, so tiled files need samples of 8 bits or more.
        const size_t pixelBytes = size_t(s.samples) * bps / 8;
        std::vector<uint8_t> tile(tw * th * pixelBytes);
        for (uint32_t ty = 0; ty < s.height; ty += th)
            for (uint32_t tx = 0; tx < s.width; tx += tw) {
                // Tiles have full size even at the right and bottom edges. A 20 × 20 image takes
                // four 16 × 16 tiles, three of them partly outside, and zeroing keeps the previous
                // tile's pixels out of that margin.
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t r = 0; r < th && ty + r < s.height; ++r)
                    fill(tile.data() + r * tw * pixelBytes, ty + r, tx, std::min<size_t>(tw, s.width - tx));
                TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
            }
    } else {
        // Short strips make even small images span several: 9 rows become strips of 5 and 4.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(5));
        std::vector<uint8_t> row(rowBytes);
        for (size_t y = 0; y < s.height; ++y) {
            std::fill(row.begin(), row.end(), 0);
            fill(row.data(), y, 0, s.width);
            TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
        }
    }
    // Closing writes the remaining data and the directory, so the file can be read back only after
    // this.
    TIFFClose(tif);
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(path, "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    unlink(path);
    return out;
}

namespace {
// Returns the file's bytes and deletes it. A file that cannot be opened gives an empty vector,
// which is how callers would notice.
std::vector<uint8_t> fixtureReadAndRemove(const char* path)
{
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(path, "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    unlink(path);
    return out;
}
} // namespace

DngFile writeDNG(const DngSpec& s, const LinearPattern& linear)
{
    DngFile file;
    // Encoded before the TIFF is opened, since the same bytes are both stored in the file and
    // returned for comparison. Without a preview, file.preview stays empty.
    if (s.preview)
        file.preview = writeJPEG(s.previewWidth, s.previewHeight, 3, 90,
            [](size_t x, size_t y, size_t c) { return uint32_t((x * 5 + y * 3 + c * 40) & 0xFF); });
    std::string pattern = (std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) + "/iio-dng-XXXXXX";
    char* path = pattern.data();
    const int fd = mkstemp(path);
    close(fd);
    TIFF* tif = TIFFOpen(path, "w");
    const uint8_t version[4] = { 1, 4, 0, 0 };
    // Camera tags belong to the first directory, whichever image that holds, so both branches
    // below call this before the first TIFFWriteDirectory.
    auto common = [&] {
        TIFFSetField(tif, TIFFTAG_MAKE, "Lumtest");
        TIFFSetField(tif, TIFFTAG_MODEL, s.cfa ? "Bayer One" : "Linear One");
        TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
        TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, version);
        TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, s.cfa ? "Lumtest Bayer One" : "Lumtest Linear One");
        TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, s.colorMatrix);
        TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, uint16_t(21));  // D65
        TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, s.neutral);
        TIFFSetField(tif, TIFFTAG_BASELINEEXPOSURE, double(s.baselineExposure));
    };
    // Fills the current directory with the raw image. Whether that is the first directory or a
    // sub-IFD depends only on what was written before the call.
    auto rawIFD = [&] {
        const uint16_t spp = s.cfa ? 1 : 3;
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(0));
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(s.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(s.height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(s.cfa ? PHOTOMETRIC_CFA : 34892));  // LinearRaw
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(s.height));
        if (s.cfa) {
            const uint16_t dim[2] = { 2, 2 };
            // Row by row through the 2 × 2 cell: red, green, green, blue. It has to agree with the
            // channel choice in the sample loop below.
            const uint8_t pattern[4] = { 0, 1, 1, 2 };
            const uint8_t planes[3] = { 0, 1, 2 };
            TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, dim);
            TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
            TIFFSetField(tif, TIFFTAG_CFAPLANECOLOR, 3, planes);
            TIFFSetField(tif, TIFFTAG_CFALAYOUT, uint16_t(1));
        }
        const float black[1] = { float(s.black) };
        const uint32_t white[1] = { s.white };
        TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, black);
        TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, white);
        std::vector<uint16_t> row(s.width * spp);
        for (size_t y = 0; y < s.height; ++y) {
            for (size_t x = 0; x < s.width; ++x)
                for (size_t c = 0; c < spp; ++c) {
                    // RGGB: red at even rows and columns, blue at odd ones.
                    const size_t channel = s.cfa ? ((y & 1) == 0 && (x & 1) == 0 ? 0 : (y & 1) && (x & 1) ? 2 : 1) : c;
                    // Clamping first keeps the sample between black and white, so the conversion
                    // to 16 bits cannot overflow.
                    const float v = std::clamp(linear(x, y, channel), 0.0f, 1.0f);
                    // Adding 0.5 rounds to nearest. With black 1024 and white 16383, v = 0.5 gives
                    // 1024 + 7679.5 + 0.5 = 8704.
                    row[x * spp + c] = uint16_t(float(s.black) + v * float(s.white - s.black) + 0.5f);
                }
            TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
        }
    };
    if (s.preview) {
        // IFD0: the JPEG preview as one strip, the raw image in a sub-IFD.
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_REDUCEDIMAGE));
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(s.previewWidth));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(s.previewHeight));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_JPEG));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_YCBCR));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(s.previewHeight));
        common();
        // The zero offset is a placeholder. Declaring one sub-IFD makes libtiff put the next
        // directory written there and fill in its real offset, so this must be set before
        // TIFFWriteDirectory.
        uint64_t sub[1] = { 0 };
        TIFFSetField(tif, TIFFTAG_SUBIFD, 1, sub);
        // The strip is already JPEG data, so it is stored raw; going through the codec would
        // compress it again and change the bytes.
        TIFFWriteRawStrip(tif, 0, file.preview.data(), tmsize_t(file.preview.size()));
        TIFFWriteDirectory(tif);
        rawIFD();
    } else {
        common();
        rawIFD();
    }
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
    file.bytes = fixtureReadAndRemove(path);
    return file;
}

bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts too, because buffered data may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

} // namespace iiotest
