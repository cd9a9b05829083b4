// How far the one-pass roads of noise reduction (radius 5), skin smoothing
// and edge sharpening lie from the separate passes they replace, on the
// photographs of the folder DG_PASS_BOUNDS_DIR (JPEG or PNG, read with
// OpenCV): the largest difference and the PSNR of the float renders (peak 1)
// and the largest difference of 8-bit renders, per picture. Without the
// variable the case is skipped. Prints a table at the end.

#include "ci/Context.hpp"
#include "ci/Image.hpp"
#include "ci/Vector.hpp"
#include "fnd/Data.hpp"
#include "ostrite/filters/detail/DGBilateralConvolution.hpp"
#include "ostrite/filters/detail/DGBilateralFilter.hpp"
#include "ostrite/filters/detail/DGProSharpenFilter.hpp"
#include "ostrite/filters/detail/DGSkinSmoothingFilter.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Returns w × h × 4 tightly packed samples, or an empty vector when the render fails. T has to
// match the format, float for RGBAf and uint8_t for RGBA8, because the row stride is worked out
// from sizeof(T): a row 100 pixels wide takes 1600 bytes as float and 400 as 8-bit.
template <class T> std::vector<T> boundsRender(const ci::Image& image, int w, int h, ci::Format format)
{
    std::vector<T> out(size_t(w) * size_t(h) * 4);
    auto context = ci::Context::create();
    if (!context->render(image, out.data(), size_t(w) * 4 * sizeof(T), fnd::makeRect(0, 0, w, h), format, nullptr))
        out.clear();
    return out;
}

// One picture and filter pair. The largest difference and the PSNR come from the float renders,
// largest8 from a second pair of renders in 8 bits.
struct BoundsLine {
    std::string picture, filter;
    double largest = 0, psnr = 0;
    int largest8 = 0;
};
std::vector<BoundsLine>& boundsLines()
{
    static std::vector<BoundsLine> lines;
    return lines;
}

// Renders both images twice, in float and in 8 bits, and appends one line to the table. If either
// image is null, the line gets NaN as its largest difference and keeps the initial 0 for the rest.
void boundsCompare(const std::string& picture, const std::string& filter, const fnd::Ref<ci::Image>& one,
    const fnd::Ref<ci::Image>& passes, int w, int h)
{
    BoundsLine line { picture, filter };
    if (!one || !passes) {
        line.largest = NAN;
        boundsLines().push_back(line);
        return;
    }
    auto a = boundsRender<float>(*one, w, h, ci::kCIFormatRGBAf), b = boundsRender<float>(*passes, w, h, ci::kCIFormatRGBAf);
    double squares = 0;
    for (size_t i = 0; i < a.size() && a.size() == b.size(); ++i) {
        const double e = double(a[i]) - double(b[i]);
        squares += e * e;
        line.largest = std::max(line.largest, std::fabs(e));
    }
    // With peak 1 the PSNR is 10·log10(1 / mean square), and the mean runs over all samples, alpha
    // included. If each sample differs by 0.01, squares is n · 0.0001 and the result is 40 dB.
    // Equal renders would divide by zero, so they get infinity.
    line.psnr = squares > 0 ? 10 * std::log10(double(a.size()) / squares) : INFINITY;
    auto a8 = boundsRender<uint8_t>(*one, w, h, ci::kCIFormatRGBA8), b8 = boundsRender<uint8_t>(*passes, w, h, ci::kCIFormatRGBA8);
    for (size_t i = 0; i < a8.size() && a8.size() == b8.size(); ++i)
        line.largest8 = std::max(line.largest8, std::abs(int(a8[i]) - int(b8[i])));
    boundsLines().push_back(line);
}

void BM_OnePassBounds(benchmark::State& state)
{
    const char* dir = std::getenv("DG_PASS_BOUNDS_DIR");
    if (!dir) {
        state.SkipWithError("DG_PASS_BOUNDS_DIR not set");
        return;
    }
    for (auto _ : state) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            cv::Mat bgr = cv::imread(entry.path().string(), cv::IMREAD_COLOR);
            // OpenCV hands back an empty matrix for anything it can't decode, so other files and
            // subfolders are passed over.
            if (bgr.empty())
                continue;
            cv::Mat rgba;
            // The conversion adds an opaque alpha and allocates a new matrix without row padding,
            // so w · 4 below is its true stride.
            cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
            const int w = rgba.cols, h = rgba.rows;
            auto data = fnd::Data::create(rgba.data, size_t(w) * size_t(h) * 4);
            auto src = ci::Image::imageWithBitmapData(data, size_t(w) * 4, { double(w), double(h) }, ci::kCIFormatRGBA8, nullptr);
            const std::string name = entry.path().filename().string();

            const DGBilateralPlan plan = DGBilateralFilterPlan(5);
            std::vector<fnd::Value> points, weights;
            // Points and weights go in as two parallel arrays: entry k of one belongs to entry k
            // of the other, so both have to be filled in the same order.
            for (size_t k = 0; k < plan.points.size(); ++k) {
                points.push_back(fnd::Value(ci::Vector::vectorWithXY(plan.points[k].x, plan.points[k].y)));
                weights.emplace_back(double(plan.weights[k]));
            }
            // The convolution is driven directly, with the plan for radius 5 as its inputs,
            // because the comparison needs both outputImage and passesImage from the same object.
            auto noise = fnd::make<DGBilateralConvolution>();
            noise->setValue(fnd::Value(src), "inputImage");
            noise->setValue(fnd::Value(fnd::Array::create(std::move(points))), "inputPoints");
            noise->setValue(fnd::Value(fnd::Array::create(std::move(weights))), "inputWeights");
            noise->setValue(fnd::Value(1.5), "inputEdgeDetail");
            boundsCompare(name, "noise r5", noise->outputImage(), noise->passesImage(), w, h);

            auto skin = fnd::make<DGBilateralSliceConvolution>();
            skin->setValue(fnd::Value(src), "inputImage");
            skin->setValue(fnd::Value(10.0), "inputRadius");
            skin->setValue(fnd::Value(0.5), "inputEdgeDetail");
            boundsCompare(name, "skin", skin->outputImage(), skin->passesImage(), w, h);

            auto sharpen = fnd::make<DGProSharpenFilter>();
            // Defaults go in before the image, so that setting them can't replace an input already
            // given.
            sharpen->setDefaults();
            sharpen->setValue(fnd::Value(src), "inputImage");
            boundsCompare(name, "sharpen", sharpen->outputImage(), sharpen->passesImage(), w, h);
        }
    }
}

struct BoundsReport {
    ~BoundsReport()
    {
        if (boundsLines().empty())
            return;
        std::printf("\nOne pass against the passes, per photograph (float: largest, PSNR dB; 8-bit: largest):\n");
        // PSNR starts at infinity and is lowered, the differences start at 0 and are raised. A
        // line without images carries a PSNR of 0 and so pulls the worst figure down to 0 dB.
        double worst = 0, worstPsnr = INFINITY;
        int worst8 = 0;
        for (const auto& l : boundsLines()) {
            std::printf("  %-22s %-9s %10.3g %8.1f %3d\n", l.picture.c_str(), l.filter.c_str(), l.largest, l.psnr, l.largest8);
            worst = std::max(worst, l.largest);
            worstPsnr = std::min(worstPsnr, l.psnr);
            worst8 = std::max(worst8, l.largest8);
        }
        std::printf("  worst: %.3g, %.1f dB, %d in 8 bits\n", worst, worstPsnr, worst8);
    }
} gBoundsReport;

} // namespace

// One iteration is enough, as the result is the table and not the time; each further one would
// append the same pictures again.
BENCHMARK(BM_OnePassBounds)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
