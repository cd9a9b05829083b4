// Megapixels per second of the renderer's tone and mask filters on a
// 4000 × 3000 image through the image evaluator (rendered to RGBA8 memory),
// beside libvips in the same binary on the same pixels:
//   TRCIBlackAndWhite        ~ vips_recomb with the tone luminance weights in every row
//   TRCIFilterSaturation (0) ~ vips_recomb with a saturation matrix
//   TRCIFilterLuminosityMap  ~ vips_recomb to luminance, then vips_maplut with the eight-level table
// Also the shatter map's cost per 1920 × 1080 image on the machine's OpenGL
// (llvmpipe headless): histogram, filters and the tiled draw into a texture
// buffer, the buffer dropped before each map.
// Ratios: ours / vips, megapixels per second; run with
// --benchmark_repetitions=5 and compare the medians.

#include "TavoloRenderer/Source/descriptions/patches/TRTextureBufferProvider.hpp"
#include "TavoloRenderer/Source/effects/filters/TRCIFilterRegistration.hpp"
#include "TavoloRenderer/Source/effects/shatter/TRQCShatterMapGenerator.hpp"

#include "cg/ColorSpace.hpp"
#include "ci/Context.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Image.hpp"
#include "fnd/Data.hpp"
#include "gl/Context.hpp"
#include "gl/PBuffer.hpp"
#include "gl/PixelFormat.hpp"
#include "platform/opengl/GL.h"
#include "qc/Image.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/PatchManager.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"
#include "qc/TextureBuffer.hpp"

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cstdint>
#include <vector>

namespace {

// Times one synthetic 12-megapixel picture through our image filters and through libvips and,
// apart from that, the drawing of shatter maps. photoBytes() feeds both filter sides, with four
// channels for ours() and three for vipsRun(), so the colours match. Both prepare their input and
// their filter or matrix before the loop; inside it they build the result afresh and force it into
// memory. They report MP/s, while the shatter benchmark sets up its own OpenGL context and picture
// and reports the time per map.
constexpr int kWidth = 4000, kHeight = 3000;

// Fills red from x, green from y and blue from the low eight bits of x ^ y, so the picture has
// smooth ramps as well as fine detail. The ramps stop at 254: x = 3999 gives 3999 * 255 / 4000 =
// 254. For x = 5, y = 3 blue is 6.
std::vector<uint8_t> photoBytes(int channels)
{
    std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * size_t(channels));
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = bytes.data() + (size_t(y) * kWidth + size_t(x)) * size_t(channels);
            p[0] = uint8_t(x * 255 / kWidth), p[1] = uint8_t(y * 255 / kHeight), p[2] = uint8_t((x ^ y) & 255);
            if (channels == 4)
                p[3] = 255;
        }
    return bytes;
}

fnd::Ref<ci::Image> photo()
{
    // Built once on the first call and shared by the benchmarks that follow; ours() asks for it
    // before its loop, so filling the bytes is not timed.
    static const fnd::Ref<ci::Image> image = ci::Image::imageWithBitmapData(fnd::Data::create(photoBytes(4)), size_t(kWidth) * 4,
        { double(kWidth), double(kHeight) }, ci::kCIFormatRGBA8, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB));
    return image;
}

void ours(benchmark::State& state, const char* name, std::initializer_list<std::pair<const char*, double>> inputs)
{
    RegisterTRCIFilters();
    auto filter = ci::filterWithName(name);
    // The defaults go in first, as setting them after the given inputs would overwrite those.
    filter->setDefaults();
    for (const auto& [key, value] : inputs)
        filter->setValue(fnd::Value(value), key);
    filter->setValue(fnd::Value(photo()), "inputImage");
    auto context = ci::Context::create();
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        // The output image is asked for anew in each iteration, so building the filter's graph is
        // part of the measured time, as building the pipeline is in vipsRun().
        auto image = filter->outputImage();
        bool ok = context->render(*image, out.data(), size_t(kWidth) * 4, { { 0, 0 }, { double(kWidth), double(kHeight) } },
            ci::kCIFormatRGBA8, srgb.get());
        if (!ok)
            state.SkipWithError("render failed");
        benchmark::DoNotOptimize(out.data());
    }
    // A rate counter is divided by the elapsed time: 10 iterations of 12 megapixels in 2 s give 60
    // MP/s.
    state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

VipsImage* vipsPhoto()
{
    // libvips does not copy this memory, so the bytes have to outlive the image; both are static
    // and the bytes are initialised first.
    static std::vector<uint8_t> bytes = photoBytes(3);
    static VipsImage* image = [] {
        VIPS_INIT("renderer-filters-bench");
        return vips_image_new_from_memory(bytes.data(), bytes.size(), kWidth, kHeight, 3, VIPS_FORMAT_UCHAR);
    }();
    return image;
}

VipsImage* matrix(int w, int h, std::initializer_list<double> values)
{
    // The local array may go at return because libvips copies the values into the matrix image.
    std::vector<double> v(values);
    return vips_image_new_matrix_from_array(w, h, v.data(), int(v.size()));
}

// The matrix has one column per input band and one row per output band: three rows give a
// three-band picture, one row a single grey band. With luminosity set, that band then goes through
// the table. The input image is shared between runs and is not released here; the matrix and table
// are.
void vipsRun(benchmark::State& state, bool luminosity, std::initializer_list<double> values, int rows)
{
    VipsImage* in = vipsPhoto();
    VipsImage* m = matrix(3, rows, values);
    VipsImage* lut = nullptr;
    if (luminosity) {
        // The eight grey levels over the default thresholds, as a 256-entry table.
        constexpr double kLevels[8] = { 0.016, 0.049, 0.123, 0.226, 0.355, 0.509, 0.688, 0.890 };
        std::vector<double> table(256);
        // Each level covers 32 input values: 0 to 31 map to 255 * 0.016 = 4.08, and 224 to 255 map
        // to 255 * 0.890 = 226.95.
        for (int i = 0; i < 256; ++i)
            table[size_t(i)] = 255 * kLevels[std::min(7, int(i / 32))];
        lut = vips_image_new_matrix_from_array(256, 1, table.data(), 256);
    }
    for (auto _ : state) {
        VipsImage* recombined = nullptr;
        VipsImage* result = nullptr;
        if (vips_recomb(in, &recombined, m, nullptr) != 0)
            state.SkipWithError("vips_recomb failed");
        VipsImage* cast = nullptr;
        // vips_recomb gives floating-point bands for 8-bit input; the cast brings them back to 0
        // to 255, which is also the index range of the table.
        vips_cast_uchar(recombined, &cast, nullptr);
        if (lut)
            vips_maplut(cast, &result, lut, nullptr);
        else
            result = cast, cast = nullptr;
        size_t size = 0;
        // libvips evaluates lazily, so the pixels of the whole chain are computed here. The
        // returned buffer belongs to the caller and is freed with g_free.
        void* pixels = vips_image_write_to_memory(result, &size);
        benchmark::DoNotOptimize(pixels);
        g_free(pixels);
        g_object_unref(result);
        if (cast)
            g_object_unref(cast);
        g_object_unref(recombined);
    }
    state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
    g_object_unref(m);
    if (lut)
        g_object_unref(lut);
}

void BM_BlackAndWhite(benchmark::State& state) { ours(state, "BlackAndWhite", {}); }
void BM_Saturation0(benchmark::State& state) { ours(state, "TRCIFilterSaturation", { { "inputSaturation", 0.6 }, { "inputAlgorithm", 0 } }); }
void BM_LuminosityMap(benchmark::State& state) { ours(state, "TRCIFilterLuminosityMap", {}); }
void BM_VipsRecombGrey(benchmark::State& state)
{
    vipsRun(state, false, { 0.2988, 0.5869, 0.114, 0.2988, 0.5869, 0.114, 0.2988, 0.5869, 0.114 }, 3);
}
void BM_VipsRecombSaturation(benchmark::State& state)
{
    // Here g = -0.2, so the diagonal is 1.4 and the other entries are -0.2. Each row sums to 1,
    // which leaves grey pixels unchanged.
    const double s = 1.6, g = (1 - s) / 3;
    vipsRun(state, false, { g + s, g, g, g, g + s, g, g, g, g + s }, 3);
}
void BM_VipsRecombMaplut(benchmark::State& state) { vipsRun(state, true, { 0.299, 0.587, 0.114 }, 1); }

// Hands out one buffer whatever ID is asked for. Its size comes from the first request and later
// sizes are ignored until the public field is cleared.
class OneBufferMaster final : public fnd::Object, public TRTextureBufferProvider {
public:
    fnd::Ref<qc::TextureBuffer> textureBufferForID(const fnd::Value&, const std::vector<fnd::Value>*, TRFloatSize size, qc::Context&) override
    {
        if (!buffer)
            buffer = qc::TextureBuffer::create(int(size.width), int(size.height));
        return buffer;
    }
    fnd::Ref<qc::TextureBuffer> existingTextureBufferForID(const fnd::Value&) const override { return buffer; }
    fnd::Ref<qc::TextureBuffer> buffer;
};

void BM_ShatterMap1080(benchmark::State& state)
{
    RegisterTRCIFilters();
    const int attributes[] = { 90, 12, 24, 0 }; // pixel buffer, depth 24
    auto format = gl::PixelFormat::choose(attributes);
    auto context = format ? gl::Context::create(*format) : nullptr;
    if (!context) {
        state.SkipWithError("no OpenGL");
        return;
    }
    context->attach(gl::PBuffer::create(64, 64, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format));
    auto qcContext = qc::OpenGLContext::create(context, format);
    auto pixels = qc::PixelBuffer::create(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), 1920, 1080,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB));
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) {
            uint8_t* p = pixels->row(y) + 4 * x;
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y), p[3] = 255;
        }
    auto image = qc::Image::withPixelBuffer(pixels);
    auto master = fnd::make<OneBufferMaster>();
    // Stays current for the whole loop, as glFinish() acts on the current context.
    gl::ScopedCurrent current(*context);
    for (auto _ : state) {
        auto generator = TRQCShatterMapGenerator::createWithIdentifier();
        generator->portForKey("inputSourceImage")->setImageValue(image);
        generator->portForKey("inputPixelWidth")->setIndexValue(1920);
        generator->portForKey("inputPixelHeight")->setIndexValue(1080);
        // Must be cleared before the generator is prepared, so that each iteration includes
        // creating a new buffer.
        master->buffer = nullptr;
        generator->needsPrecomputingWithMaster(master.get(), fnd::Value(1), fnd::Value(2));
        generator->execute(*qcContext, 0, {});
        // Waits for the queued drawing, so its cost falls inside the iteration that issued it.
        glFinish();
        if (generator->drawnMapCount() != 1)
            state.SkipWithError("no map drawn");
    }
}

} // namespace

// Wall-clock time is used because llvmpipe and libvips also work on threads of their own, which
// the main thread's CPU time would miss.
BENCHMARK(BM_ShatterMap1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlackAndWhite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsRecombGrey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Saturation0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsRecombSaturation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LuminosityMap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsRecombMaplut)->Unit(benchmark::kMillisecond)->UseRealTime();
