/*
 * Computes a four-quadrant test picture twice, once as expected pixel values and once as scissored
 * GL clears, so that exported frames can be checked against arithmetic. Both take their brightness
 * from patternLevel and must split odd sizes alike. A renderer needs attach before it draws, and
 * cleanup ends its use of the context.
 */
#include "PatternRenderer.hpp"

#include "cg/ColorSpace.hpp"
#include "gl/Context.hpp"

#include <GL/gl.h>

#include <cmath>

namespace extest {

int patternLevel(double time)
{
    // The remainder applies before 40 is added, so from time 0 on levels run from 40 to 214 and
    // repeat every 30 frames: time 20/30 gives 120 + 40 = 160, time 1 gives 40 again.
    return 40 + int(std::lround(time * 30)) * 6 % 180;
}

std::array<uint8_t, 3> patternPixel(double time, int x, int y, int width, int height)
{
    const auto level = uint8_t(patternLevel(time));
    // Halves round down, so an odd height gives its extra row to the bottom and an odd width its
    // extra column to the right.
    const bool top = y < height / 2;
    const bool left = x < width / 2;
    if (top)
        return left ? std::array<uint8_t, 3> { level, 0, 0 } : std::array<uint8_t, 3> { 0, level, 0 };
    return left ? std::array<uint8_t, 3> { 0, 0, level } : std::array<uint8_t, 3> { level, level, level };
}

namespace {

class PatternRenderer final : public TEFrameRenderer {
public:
    explicit PatternRenderer(std::shared_ptr<PatternCounters> counters) : counters_(std::move(counters))
    {
        if (counters_)
            ++counters_->renderers;
    }
    bool attach(fnd::Ref<gl::Context> context, fnd::Ref<gl::PixelFormat>, fnd::Size size,
        std::shared_ptr<MediaManagementProtocol>, fnd::Ref<TCMontage>) override
    {
        context_ = std::move(context);
        width_ = int(size.width);
        height_ = int(size.height);
        return true;
    }
    void renderFrameAtTime(double time) override
    {
        gl::ScopedCurrent current(*context_);
        const float level = float(patternLevel(time)) / 255.0f;
        const int halfW = width_ / 2, halfH = height_ / 2;
        glEnable(GL_SCISSOR_TEST);
        // GL rows count from the bottom: the top quadrants lie above halfH.
        const auto fill = [](int x, int y, int w, int h, float r, float g, float b) {
            glScissor(x, y, w, h);
            glClearColor(r, g, b, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        };
        fill(0, height_ - halfH, halfW, halfH, level, 0, 0);
        fill(halfW, height_ - halfH, width_ - halfW, halfH, 0, level, 0);
        // Taking height_ - halfH rows keeps the split equal to patternPixel's: height 25 gives 13
        // bottom rows and 12 top ones.
        fill(0, 0, halfW, height_ - halfH, 0, 0, level);
        fill(halfW, 0, width_ - halfW, height_ - halfH, level, level, level);
        // Scissoring left on would confine later clears in this context to the last quadrant.
        glDisable(GL_SCISSOR_TEST);
        glFinish();
        if (counters_)
            ++counters_->frames;
    }
    fnd::Ref<cg::ColorSpace> workingColorSpace() const override
    {
        return cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    }
    void cleanup() override { context_ = nullptr; }

private:
    std::shared_ptr<PatternCounters> counters_;
    fnd::Ref<gl::Context> context_;
    int width_ = 0, height_ = 0;
};

} // namespace

TEFrameRendererFactory patternRendererFactory(std::shared_ptr<PatternCounters> counters)
{
    return [counters](const fnd::Dictionary&) -> std::unique_ptr<TEFrameRenderer> {
        return std::make_unique<PatternRenderer>(counters);
    };
}

} // namespace extest
