// QCRenderInImage reuses its last render while nothing it depends on moved:
// the graph below (ports, connections, order, pending work), its size, the
// frame it is drawn in and the drawing state it inherits. Anything that
// follows the time renders in every pass. A renderer asked to reuse frames
// leaves an unchanged frame in the drawable under the same rule, and across
// times where every patch that follows the time forecasts outputs that stand,
// or that only time a subtree that ignores the time.

#include "platform/opengl/tests/GLTestSupport.hpp"

#include "platform/opengl/GL.h"
#include "qc/Image.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/OutputForecast.hpp"
#include "qc/PatchManager.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"
#include "qc/Renderer.hpp"

#include <functional>
#include <mutex>
#include <string>

namespace {

// A quad over the whole target in the grey of "level", counting its
// executions and its enable and disable calls. The timed variant says
// nothing about the time, so renders of it are never reused.
class QuadPatch : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Consumer, .allowsSubpatches = false, .timeIndependent = true };
    bool initWithIdentifier(const fnd::Value& identifier) override
    {
        return Patch::initWithIdentifier(identifier) && createInput(qc::PortType::Number, "level");
    }
    bool setup(qc::Context& context) override { return context.isOpenGL(); }
    void enable(qc::Context&) override { ++enables; }
    void disable(qc::Context&) override { ++disables; }
    bool execute(qc::Context&, double, const fnd::Value&) override
    {
        ++executions;
        const double level = portForKey("level")->doubleValue();
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glColor4d(level, level, level, 1);
        glBegin(GL_QUADS);
        glVertex2d(-1, -1);
        glVertex2d(1, -1);
        glVertex2d(1, 1);
        glVertex2d(-1, 1);
        glEnd();
        glColor4d(1, 1, 1, 1);
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        return true;
    }
    int executions = 0, enables = 0, disables = 0;
};

class TimedQuadPatch final : public QuadPatch {
public:
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Consumer, .allowsSubpatches = false };
};

// Leaves the current colour at its "level" (as a colour port does), which a
// render after it inherits.
class ColourLeakPatch final : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Consumer, .allowsSubpatches = false, .timeIndependent = true };
    bool initWithIdentifier(const fnd::Value& identifier) override
    {
        return Patch::initWithIdentifier(identifier) && createInput(qc::PortType::Number, "level");
    }
    bool setup(qc::Context& context) override { return context.isOpenGL(); }
    bool execute(qc::Context&, double, const fnd::Value&) override
    {
        const double level = portForKey("level")->doubleValue();
        glColor4d(level, level, level, 1);
        return true;
    }
};

// A processor that follows the time: "raw" is the time minus "offset",
// "held" the time up to "hold". It forecasts both unless told not to.
class ClockPatch final : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription { .executionMode = qc::ExecutionMode::Processor,
        .timeMode = qc::TimeMode::EveryPass, .allowsSubpatches = false };
    bool initWithIdentifier(const fnd::Value& identifier) override
    {
        return Patch::initWithIdentifier(identifier) && createInput(qc::PortType::Number, "offset")
            && createInput(qc::PortType::Number, "hold") && createOutput(qc::PortType::Number, "raw")
            && createOutput(qc::PortType::Number, "held");
    }
    bool execute(qc::Context&, double time, const fnd::Value&) override
    {
        portForKey("raw")->setDoubleValue(raw(time));
        portForKey("held")->setDoubleValue(held(time));
        return true;
    }
    bool forecastOutputs(const qc::Context&, double time, qc::OutputForecast& forecast) const override
    {
        forecast.expectNumber(*portForKey("raw"), raw(time));
        forecast.expectNumber(*portForKey("held"), held(time));
        return forecasts;
    }
    bool forecasts = true;

private:
    double raw(double time) const { return time - portForKey("offset")->doubleValue(); }
    double held(double time) const { return std::min(time, portForKey("hold")->doubleValue()); }
};

// A macro whose own work follows the time.
class TimedMacroPatch final : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription { .allowsSubpatches = true };
};

void registerReusePatches()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto& m = qc::PatchManager::shared();
        m.registerNodeWithClass<ClockPatch>("TestReuseClock");
        m.registerNodeWithClass<TimedMacroPatch>("TestReuseTimedMacro");
        m.registerNodeWithClass<QuadPatch>("TestReuseQuad");
        m.registerNodeWithClass<TimedQuadPatch>("TestReuseTimedQuad");
        m.registerNodeWithClass<ColourLeakPatch>("TestReuseColourLeak");
    });
}

// root: a colour leak (drawn first), then a holder pulling the render of
// [clear, quad] (16 × 8) into an image.
struct ReuseFixture {
    fnd::Ref<gl::PixelFormat> format = gltest::pbufferFormat();
    fnd::Ref<gl::Context> context;
    fnd::Ref<qc::OpenGLContext> qcContext;
    fnd::Ref<qc::Patch> root, rii, clear, leak, holder;
    fnd::Ref<QuadPatch> quad;
    std::unique_ptr<qc::Renderer> renderer;
    double time = 0;

    explicit ReuseFixture(const char* quadClass = "TestReuseQuad")
    {
        registerReusePatches();
        context = gl::Context::create(*format);
        context->attach(gl::PBuffer::create(16, 16, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format));
        qcContext = qc::OpenGLContext::create(context, format);
        auto& m = qc::PatchManager::shared();
        root = m.createPatchWithName("QCPatch");
        rii = m.createPatchWithName("QCRenderInImage");
        clear = m.createPatchWithName("QCClear");
        quad = fnd::dynamicRefCast<QuadPatch>(m.createPatchWithName(quadClass));
        leak = m.createPatchWithName("TestReuseColourLeak");
        holder = m.createPatchWithName("QCFPSDisplay");
        holder->createInput(qc::PortType::Image, "image");
        rii->addSubpatch(clear, "clear");
        rii->addSubpatch(quad, "quad");
        rii->portForKey("inputWidth")->setIndexValue(16);
        rii->portForKey("inputHeight")->setIndexValue(8);
        quad->portForKey("level")->setDoubleValue(1);
        root->addSubpatch(leak, "leak");
        root->addSubpatch(rii, "rii");
        root->addSubpatch(holder, "holder");
        root->createConnection(rii->portForKey("outputImage"), holder->portForKey("image"));
        renderer = qc::Renderer::create(qcContext, root);
    }
    fnd::Ref<qc::Image> render()
    {
        EXPECT_TRUE(renderer->renderAtTime(time += 1.0 / 30));
        return rii->portForKey("outputImage")->imageValue();
    }
    // The grey of the rendered image's middle pixel.
    int grey()
    {
        auto image = rii->portForKey("outputImage")->imageValue();
        if (!image)
            return -1;
        auto pixels = image->createPixelBuffer(qc::PixelFormat::get(qc::PixelFormat::Kind::RGBA8), {}, nullptr);
        return pixels ? pixels->row(pixels->height() / 2)[4 * (pixels->width() / 2)] : -1;
    }
};

TEST(RenderInImageReuse, AnUnchangedGraphIsNotDrawnAgainAndStaysEnabled)
{
    GL_REQUIRE_CONTEXT();
    ReuseFixture f;
    fnd::Ref<qc::Image> first = f.render();
    ASSERT_TRUE(first);
    EXPECT_EQ(f.quad->executions, 1);
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_EQ(f.render(), first) << pass;
    EXPECT_EQ(f.quad->executions, 1);
    EXPECT_EQ(f.quad->enables, 1);
    EXPECT_EQ(f.quad->disables, 0);
    EXPECT_EQ(f.grey(), 255);
}

// Each change renders once more, and the next unchanged pass reuses again.
TEST(RenderInImageReuse, EachChangeItDependsOnRendersAgainOnce)
{
    GL_REQUIRE_CONTEXT();
    ReuseFixture f;
    struct Case {
        const char* label;
        std::function<void(ReuseFixture&)> change;
        int grey; // of the middle pixel after the change
        int draws; // of the quad in the pass after the change
    } cases[] = {
        { "an input below", [](ReuseFixture& x) { x.quad->portForKey("level")->setDoubleValue(0.5); }, 128, 1 },
        { "its own size", [](ReuseFixture& x) { x.rii->portForKey("inputWidth")->setIndexValue(32); }, 128, 1 },
        { "a woken patch", [](ReuseFixture& x) { x.quad->setNeedsExecution(); }, 128, 1 },
        { "the state it inherits", [](ReuseFixture& x) { x.leak->portForKey("level")->setDoubleValue(0.25); }, 128, 1 },
        { "a new subpatch",
            [](ReuseFixture& x) {
                x.rii->addSubpatch(qc::PatchManager::shared().createPatchWithName("QCPatch"), "more");
            },
            128, 1 },
        { "the drawing order", [](ReuseFixture& x) { x.rii->setOrder(-1, *x.quad); }, 0, 1 },
        { "the clear first again", [](ReuseFixture& x) { x.rii->setOrder(5, *x.quad); }, 128, 1 },
        // Not cleared twice: the clear that draws first leaves nothing of
        // the buffer's older render.
        { "the frame it is drawn in",
            [](ReuseFixture& x) {
                gl::ScopedCurrent current(*x.context);
                glViewport(0, 0, 12, 16);
            },
            128, 1 },
        { "the quad switched off", [](ReuseFixture& x) { x.quad->portForKey("_enable")->setBooleanValue(false); }, 0, 0 },
    };
    f.render();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fnd::Ref<qc::Image> previous = f.render();
        const int before = f.quad->executions;
        c.change(f);
        fnd::Ref<qc::Image> changed = f.render();
        EXPECT_NE(changed.get(), previous.get());
        EXPECT_EQ(f.grey(), c.grey);
        EXPECT_EQ(f.quad->executions - before, c.draws);
        EXPECT_EQ(f.render().get(), changed.get()) << "the next unchanged pass reuses";
        EXPECT_EQ(f.quad->executions - before, c.draws);
    }
}

TEST(RenderInImageReuse, WhatFollowsTheTimeIsDrawnInEveryPass)
{
    GL_REQUIRE_CONTEXT();
    {
        SCOPED_TRACE("a consumer that does not say it ignores the time");
        ReuseFixture f("TestReuseTimedQuad");
        fnd::Ref<qc::Image> first = f.render();
        fnd::Ref<qc::Image> second = f.render();
        EXPECT_NE(second.get(), first.get());
        EXPECT_NE(f.render().get(), second.get());
        EXPECT_EQ(f.quad->executions, 3);
    }
    {
        SCOPED_TRACE("a clock feeding the quad");
        ReuseFixture f;
        auto clock = qc::PatchManager::shared().createPatchWithName("QCTime");
        ASSERT_TRUE(clock);
        f.rii->addSubpatch(clock, "clock");
        f.rii->createConnection(clock->portForKey("outputTime"), f.quad->portForKey("level"));
        f.time = 0.2;
        f.render();
        const int early = f.grey();
        f.render();
        f.render();
        EXPECT_EQ(f.quad->executions, 3);
        EXPECT_GT(f.grey(), early);
    }
}

// A whole frame drawn straight into the drawable: [clear, quad].
struct FrameFixture {
    fnd::Ref<gl::PixelFormat> format = gltest::pbufferFormat();
    fnd::Ref<gl::Context> context;
    fnd::Ref<qc::OpenGLContext> qcContext;
    fnd::Ref<qc::Patch> root, clear;
    fnd::Ref<QuadPatch> quad;
    std::unique_ptr<qc::Renderer> renderer;
    double time = 0;
    fnd::Value arguments; // of each pass

    explicit FrameFixture(const char* quadClass = "TestReuseQuad", bool reuse = true)
    {
        registerReusePatches();
        context = gl::Context::create(*format);
        context->attach(gl::PBuffer::create(16, 16, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format));
        qcContext = qc::OpenGLContext::create(context, format);
        auto& m = qc::PatchManager::shared();
        root = m.createPatchWithName("QCPatch");
        clear = m.createPatchWithName("QCClear");
        quad = fnd::dynamicRefCast<QuadPatch>(m.createPatchWithName(quadClass));
        root->addSubpatch(clear, "clear");
        root->addSubpatch(quad, "quad");
        quad->portForKey("level")->setDoubleValue(1);
        renderer = qc::Renderer::create(qcContext, root);
        renderer->setReusesUnchangedFrames(reuse);
    }
    // Whether the pass reused the frame before it.
    bool render()
    {
        EXPECT_TRUE(renderer->renderAtTime(time += 1.0 / 30, arguments));
        return renderer->lastFrameReused();
    }
    // The grey of the drawable's pixel at (2, 2).
    int grey()
    {
        gl::ScopedCurrent current(*context);
        uint8_t pixel[4] = { 0, 0, 0, 0 };
        glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        return pixel[0];
    }
};

// A frame whose graph and drawable stand is not drawn again and the
// drawable keeps it; each change draws once, and the next pass reuses.
TEST(FrameReuse, AnUnchangedFrameIsLeftAndEachChangeDrawsOnce)
{
    GL_REQUIRE_CONTEXT();
    FrameFixture f;
    EXPECT_FALSE(f.render());
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_TRUE(f.render()) << pass;
    EXPECT_EQ(f.quad->executions, 1);
    EXPECT_EQ(f.grey(), 255);
    struct Case {
        const char* label;
        std::function<void(FrameFixture&)> change;
        int grey; // at (2, 2) after the change
    } cases[] = {
        { "an input", [](FrameFixture& x) { x.quad->portForKey("level")->setDoubleValue(0.5); }, 128 },
        { "a woken patch", [](FrameFixture& x) { x.quad->setNeedsExecution(); }, 128 },
        { "a new subpatch", [](FrameFixture& x) { x.root->addSubpatch(qc::PatchManager::shared().createPatchWithName("QCPatch"), "more"); }, 128 },
        { "the drawing order", [](FrameFixture& x) { x.root->setOrder(-1, *x.quad); }, 0 },
        { "the clear first again", [](FrameFixture& x) { x.root->setOrder(5, *x.quad); }, 128 },
        { "the viewport",
            [](FrameFixture& x) {
                gl::ScopedCurrent current(*x.context);
                glViewport(0, 0, 8, 8);
            },
            128 },
        { "something else drew", [](FrameFixture& x) { x.renderer->forgetFrame(); }, 128 },
        { "other arguments", [](FrameFixture& x) { x.arguments = fnd::Value(fnd::String("caching")); }, 128 },
        { "the quad switched off", [](FrameFixture& x) { x.quad->portForKey("_enable")->setBooleanValue(false); }, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        {
            // A stale frame would show: the drawable is spoilt before each change.
            gl::ScopedCurrent current(*f.context);
            glClearColor(0.2f, 0.2f, 0.2f, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        c.change(f);
        EXPECT_FALSE(f.render());
        EXPECT_EQ(f.grey(), c.grey);
        EXPECT_TRUE(f.render()) << "the next unchanged pass reuses";
        EXPECT_EQ(f.grey(), c.grey);
    }
}

TEST(FrameReuse, TimeFollowersAndRenderersThatDoNotAskDrawEveryPass)
{
    GL_REQUIRE_CONTEXT();
    {
        SCOPED_TRACE("a consumer that does not say it ignores the time");
        FrameFixture f("TestReuseTimedQuad");
        for (int pass = 0; pass < 3; ++pass)
            EXPECT_FALSE(f.render());
        EXPECT_EQ(f.quad->executions, 3);
    }
    {
        SCOPED_TRACE("a clock feeding the quad");
        FrameFixture f;
        auto clock = qc::PatchManager::shared().createPatchWithName("QCTime");
        f.root->addSubpatch(clock, "clock");
        f.root->createConnection(clock->portForKey("outputTime"), f.quad->portForKey("level"));
        f.time = 0.2;
        for (int pass = 0; pass < 3; ++pass)
            EXPECT_FALSE(f.render());
        EXPECT_EQ(f.quad->executions, 3);
    }
    {
        SCOPED_TRACE("reuse off");
        FrameFixture f("TestReuseQuad", false);
        for (int pass = 0; pass < 3; ++pass)
            EXPECT_FALSE(f.render());
        EXPECT_EQ(f.quad->executions, 3);
    }
}

// Clocks feeding a quad or the time of a macro holding it, drawn with and
// without reuse: each pass reuses as listed, and the drawable always shows
// what the renderer that draws every pass shows.
TEST(FrameReuse, AcrossTimesOnlyWhatForecastsAStandingFrameIsReused)
{
    GL_REQUIRE_CONTEXT();
    // Builds the case in a fixture whose quad is in its root.
    using Build = std::function<void(FrameFixture&)>;
    auto clockIn = [](qc::Patch& host, double offset, double hold, bool forecasts = true) {
        auto clock = fnd::dynamicRefCast<ClockPatch>(qc::PatchManager::shared().createPatchWithName("TestReuseClock"));
        clock->portForKey("offset")->setDoubleValue(offset);
        clock->portForKey("hold")->setDoubleValue(hold);
        clock->forecasts = forecasts;
        host.addSubpatch(clock, "clock" + std::to_string(host.subpatches().size()));
        return clock;
    };
    // The quad moved into a macro timed by its "_time" input.
    auto boxed = [](FrameFixture& x, const char* macroClass) {
        auto box = qc::PatchManager::shared().createPatchWithName(macroClass);
        box->setTimebase(qc::Timebase::TimeInput);
        fnd::Ref<qc::Patch> quad = x.quad;
        x.root->removeSubpatch(*quad);
        box->addSubpatch(quad, "quad");
        x.root->addSubpatch(box, "box");
        return box;
    };
    struct Case {
        const char* label;
        Build build;
        const char* reused; // per pass, at 1/30 s apart from 1/30 s
    } cases[] = {
        { "a clock into the level of the quad",
            [&](FrameFixture& x) {
                auto clock = clockIn(*x.root, 0, 10);
                x.root->createConnection(clock->portForKey("raw"), x.quad->portForKey("level"));
            },
            "FFFFFF" },
        { "a clock held at 0.08 into the level",
            [&](FrameFixture& x) {
                auto clock = clockIn(*x.root, 0, 0.08);
                x.root->createConnection(clock->portForKey("held"), x.quad->portForKey("level"));
            },
            "FFFTTT" },
        { "a clock into the time of a macro that ignores it",
            [&](FrameFixture& x) {
                auto clock = clockIn(*x.root, 0, 10);
                auto box = boxed(x, "QCPatch");
                x.root->createConnection(clock->portForKey("raw"), box->portForKey("_time"));
            },
            "FTTTTT" },
        { "a clock into the time of a macro that follows it",
            [&](FrameFixture& x) {
                auto clock = clockIn(*x.root, 0, 10);
                auto box = boxed(x, "TestReuseTimedMacro");
                x.root->createConnection(clock->portForKey("raw"), box->portForKey("_time"));
            },
            "FFFFFF" },
        { "a clock that cannot forecast into the time of a macro",
            [&](FrameFixture& x) {
                auto clock = clockIn(*x.root, 0, 10, false);
                auto box = boxed(x, "QCPatch");
                x.root->createConnection(clock->portForKey("raw"), box->portForKey("_time"));
            },
            "FFFFFF" },
        { "a clock into the time of a macro and another input",
            [&](FrameFixture& x) {
                auto clock = clockIn(*x.root, 0, 10);
                auto box = boxed(x, "QCPatch");
                x.root->createConnection(clock->portForKey("raw"), box->portForKey("_time"));
                auto other = clockIn(*x.root, 0, 10);
                ASSERT_TRUE(x.root->createConnection(clock->portForKey("raw"), other->portForKey("offset")));
            },
            "FFFFFF" },
        // The macro's time runs 0.1 s ahead, so the clock below it is held
        // from the first pass: the forecast time, not the root's, reaches it.
        { "a clock below a macro's time held at 0.08, the macro 0.1 s ahead",
            [&](FrameFixture& x) {
                auto clock = clockIn(*x.root, -0.1, 10);
                auto box = boxed(x, "QCPatch");
                x.root->createConnection(clock->portForKey("raw"), box->portForKey("_time"));
                auto inner = clockIn(*box, 0, 0.08);
                box->createConnection(inner->portForKey("held"), x.quad->portForKey("level"));
            },
            "FTTTTT" },
        { "the same clock below a macro timed by the root",
            [&](FrameFixture& x) {
                auto clock = clockIn(*x.root, 0, 10);
                auto box = boxed(x, "QCPatch");
                x.root->createConnection(clock->portForKey("raw"), box->portForKey("_time"));
                auto inner = clockIn(*box, 0, 0.08);
                box->createConnection(inner->portForKey("held"), x.quad->portForKey("level"));
            },
            "FFFTTT" },
        // The runtime's time patch gives the time it runs at: a quad it
        // feeds moves with the root's time, and stands once a macro's time
        // holds.
        { "a time patch into the level",
            [&](FrameFixture& x) {
                auto time = qc::PatchManager::shared().createPatchWithName("QCTime");
                x.root->addSubpatch(time, "time");
                x.root->createConnection(time->portForKey("outputTime"), x.quad->portForKey("level"));
            },
            "FFFFFF" },
        { "a time patch below a macro's time held at 0.08, into the level",
            [&](FrameFixture& x) {
                auto clock = clockIn(*x.root, 0, 0.08);
                auto box = boxed(x, "QCPatch");
                x.root->createConnection(clock->portForKey("held"), box->portForKey("_time"));
                auto time = qc::PatchManager::shared().createPatchWithName("QCTime");
                box->addSubpatch(time, "time");
                box->createConnection(time->portForKey("outputTime"), x.quad->portForKey("level"));
            },
            "FFFTTT" },
        { "a time patch into the time of a macro that ignores it",
            [&](FrameFixture& x) {
                auto time = qc::PatchManager::shared().createPatchWithName("QCTime");
                x.root->addSubpatch(time, "time");
                auto box = boxed(x, "QCPatch");
                x.root->createConnection(time->portForKey("outputTime"), box->portForKey("_time"));
            },
            "FTTTTT" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FrameFixture reusing, drawing("TestReuseQuad", false);
        c.build(reusing);
        c.build(drawing);
        std::string reused;
        for (int pass = 0; pass < 6; ++pass) {
            reused += reusing.render() ? 'T' : 'F';
            EXPECT_FALSE(drawing.render());
            EXPECT_EQ(reusing.grey(), drawing.grey()) << "pass " << pass;
        }
        EXPECT_EQ(reused, c.reused);
    }
}

} // namespace
