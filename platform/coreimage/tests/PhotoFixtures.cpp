// Decoding the fixture photographs with libjpeg and libpng, and the textured
// stand-ins made when they are absent.

#include "platform/coreimage/tests/PhotoFixtures.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <random>

#include <jpeglib.h>
#include <png.h>

namespace citest {
namespace {

#ifdef LUM_PHOTO_FIXTURES
// fixturePhoto tests the first character of this path before it calls a decoder, so a build
// without the macro goes straight to the generated picture.
constexpr const char* kFolder = LUM_PHOTO_FIXTURES;
#else
constexpr const char* kFolder = "";
#endif

// The error handler gets only a pointer to manager and casts it back to the whole struct, which is
// valid only while manager stays the first member.
struct JPEGFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

bool decodeJPEG(const std::string& path, Photo& photo)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        return false;
    jpeg_decompress_struct info {};
    JPEGFailure failure {};
    info.err = jpeg_std_error(&failure.manager);
    // libjpeg forbids error_exit to return, and its default one ends the process. This one jumps
    // back into decodeJPEG instead, so a broken file becomes a false result.
    failure.manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JPEGFailure*>(c->err)->jump, 1); };
    std::vector<uint8_t> row;
    // Returns 0 when set and 1 after an error, and has to come before the first libjpeg call that
    // can fail. Because info starts zeroed, destroying it is valid even if its creation failed.
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file.get());
    jpeg_read_header(&info, TRUE);
    // Reading the header sets a default output colour space, so the choice must come after it and
    // before decompression starts.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    photo.width = info.output_width;
    photo.height = info.output_height;
    photo.rgba.assign(photo.width * photo.height * 4, 255);
    while (info.output_scanline < info.output_height) {
        // jpeg_read_scanlines advances output_scanline, which moves the target on: at width 512,
        // row 3 starts at byte 6144.
        JSAMPROW target = photo.rgba.data() + size_t(info.output_scanline) * photo.width * 4;
        jpeg_read_scanlines(&info, &target, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

bool decodePNG(const std::string& path, Photo& photo)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it.
    image.format = PNG_FORMAT_RGBA;
    photo.width = image.width;
    photo.height = image.height;
    photo.rgba.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, photo.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    for (size_t i = 3; i < photo.rgba.size(); i += 4)
        photo.rgba[i] = 255; // opaque, as the photographs are
    return true;
}

// Fine texture of several frequencies up to the pixel pitch, edges and grain,
// seeded by the name.
void generate(Photo& photo)
{
    photo.width = 512;
    photo.height = 384;
    photo.generated = true;
    photo.rgba.assign(photo.width * photo.height * 4, 255);
    std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>()(photo.name)));
    std::uniform_real_distribution<double> grain(-6.0, 6.0), phase(0.0, 6.283);
    const double p0 = phase(rng), p1 = phase(rng), p2 = phase(rng);
    for (size_t y = 0; y < photo.height; ++y)
        for (size_t x = 0; x < photo.width; ++x) {
            const double fx = double(x), fy = double(y);
            // The waves reach at most 80 either way and the grain 6, around bases of 90 to 210.
            // Values thus run from 4 to 296, and the clamp keeps the bright end from wrapping in
            // the byte.
            const double texture = 40 * std::sin(fx * 0.9 + p0) * std::sin(fy * 0.7 + p1)
                + 25 * std::sin((fx + fy) * 1.9 + p2) + 15 * std::sin(fx * 2.7 - fy * 0.4);
            const bool edge = (x / 37 + y / 29) % 2 == 0;
            for (int c = 0; c < 3; ++c) {
                const double base = (edge ? 150 : 90) + 30 * c;
                photo.rgba[(y * photo.width + x) * 4 + size_t(c)]
                    = uint8_t(std::clamp(std::lround(base + texture + grain(rng)), 0L, 255L));
            }
        }
}

} // namespace

Photo fixturePhoto(const std::string& name)
{
    Photo photo;
    photo.name = name;
    const std::string path = std::string(kFolder) + "/" + name;
    // The length test comes first because size() - 4 would wrap for a shorter name and make
    // compare throw. Any other ending, including upper-case .PNG, goes to the JPEG decoder.
    const bool png = name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
    if (*kFolder && (png ? decodePNG(path, photo) : decodeJPEG(path, photo)) && photo.width && photo.height)
        return photo;
    // A failed decode may leave a size or some pixels behind, so the photo starts afresh. The name
    // goes back in before generate, which seeds from it.
    photo = Photo {};
    photo.name = name;
    generate(photo);
    return photo;
}

} // namespace citest
