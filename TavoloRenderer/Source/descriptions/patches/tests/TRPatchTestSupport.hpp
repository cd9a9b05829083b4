#pragma once
// Shared pieces of the patch tests: fakes of the renderer layer and the
// renderer, a patch that counts preload calls, registration of the patch
// classes (so that compositions can name them), one headless pass, and plug
// fixtures.

#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPreloading.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCEffectTimer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCParallelSublayerTimer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCSerialSublayerTimer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCSplitters.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "qc/Composition.hpp"
#include "qc/Context.hpp"
#include "qc/PatchManager.hpp"
#include "qc/Scheduler.hpp"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace trpatchtest {

/// A renderer layer with a fixed pixel size and an optional parent.
class FakeLayer final : public TRLayerProtocol {
public:
    explicit FakeLayer(TRFloatSize pixels = {}, FakeLayer* parent = nullptr)
        : pixels_(pixels)
        , parent_(parent)
    {
    }
    TRFloatSize pixelSize() const override { return pixels_; }
    TRLayerProtocol* superlayer() const override { return parent_; }

private:
    TRFloatSize pixels_;
    FakeLayer* parent_;
};

/// A renderer passed under "renderer" in a pass's arguments.
class FakeRenderer final : public fnd::Object, public TRRendererProtocol {
public:
    explicit FakeRenderer(bool flipped)
        : flipped_(flipped)
    {
    }
    bool isFlipped() const override { return flipped_; }

private:
    bool flipped_;
};

inline fnd::Value argumentsWithRenderer(const fnd::Ref<FakeRenderer>& renderer)
{
    return fnd::Value(
        fnd::Dictionary::create({ { fnd::Value(kTRRendererArgumentKey), fnd::Value(renderer) } }));
}

/// A leaf patch that records the preload and unload calls it receives.
class CountingPreloader final : public qc::Patch, public TRPreloading {
public:
    CountingPreloader() = default;
    static fnd::Ref<CountingPreloader> make()
    {
        return fnd::Ref<CountingPreloader>::adopt(new CountingPreloader());
    }
    void tavoloPreloadWithQueue(fnd::OperationQueue&, qc::Context&, TRFloatSize size) override
    {
        ++preloads;
        lastSize = size;
    }
    void tavoloUnload() override { ++unloads; }
    int preloads = 0;
    int unloads = 0;
    TRFloatSize lastSize;
};

/// A processor leaf that counts its executions (a layer-info needer).
class CountingPatch final : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Processor, .allowsSubpatches = false };
    static fnd::Ref<CountingPatch> make()
    {
        static const qc::PatchClass record(
            "CountingPatch",
            [] { return fnd::Ref<qc::Patch>(fnd::Ref<CountingPatch>::adopt(new CountingPatch())); },
            kDescription);
        return fnd::dynamicRefCast<CountingPatch>(record.instantiate({}));
    }
    bool execute(qc::Context&, double, const fnd::Value&) override
    {
        ++executions;
        return true;
    }
    int executions = 0;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override
    {
        return qc::Patch::initWithIdentifier(identifier)
            && createOutput(qc::PortType::Number, "out");
    }
};

/// A consumer leaf that records the time and pass of its last execution (it
/// makes the macro holding it a consumer, so that the macro runs).
class RecorderPatch final : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Consumer, .allowsSubpatches = false };
    static fnd::Ref<RecorderPatch> make()
    {
        static const qc::PatchClass record(
            "RecorderPatch",
            [] { return fnd::Ref<qc::Patch>(fnd::Ref<RecorderPatch>::adopt(new RecorderPatch())); },
            kDescription);
        return fnd::dynamicRefCast<RecorderPatch>(record.instantiate({}));
    }
    bool execute(qc::Context& context, double time, const fnd::Value&) override
    {
        lastTime = time;
        lastPass = context.passNumber();
        ++executions;
        return true;
    }
    double lastTime = -1;
    uint64_t lastPass = 0;
    int executions = 0;
};

/// A plain macro whose class name ends with "QCRenderInImage" (and so with
/// "RenderInImage"), for the walks, without drawing.
class FakeRenderInImage final : public qc::Patch {
public:
    static fnd::Ref<qc::Patch> make()
    {
        static const qc::PatchClass record("TestQCRenderInImage",
            [] {
                return fnd::Ref<qc::Patch>(
                    fnd::Ref<FakeRenderInImage>::adopt(new FakeRenderInImage()));
            },
            {});
        return record.instantiate({});
    }
};

/// A plain macro whose class name ends with "RenderInImage" but not with
/// "QCRenderInImage".
class FakeOtherRenderInImage final : public qc::Patch {
public:
    static fnd::Ref<qc::Patch> make()
    {
        static const qc::PatchClass record("TestRenderInImage",
            [] {
                return fnd::Ref<qc::Patch>(
                    fnd::Ref<FakeOtherRenderInImage>::adopt(new FakeOtherRenderInImage()));
            },
            {});
        return record.instantiate({});
    }
};

/// Registers the patch classes under their names (once per process).
inline void registerPatchClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto& m = qc::PatchManager::shared();
        m.registerNodeWithClass<TRQCLayer>("TRQCLayer");
        m.registerNodeWithClass<TRQCSerialSublayerTimer>("TRQCSerialSublayerTimer");
        m.registerNodeWithClass<TRQCEffectTimer>("TRQCEffectTimer");
        m.registerNodeWithClass<TRQCEffectSlideTimer>("TRQCEffectSlideTimer");
        m.registerNodeWithClass<TRQCParallelSublayerTimer>("TRQCParallelSublayerTimer");
        m.registerNodeWithClass<TRQCSplitterColor>("TRQCSplitterColor");
        m.registerNodeWithClass<TRQCSplitterImage>("TRQCSplitterImage");
        m.registerNodeWithClass<TRQCSplitterBoolean>("TRQCSplitterBoolean");
        m.registerNodeWithClass<TRQCSplitterIndex>("TRQCSplitterIndex");
        m.registerNodeWithClass<TRQCSplitterNumber>("TRQCSplitterNumber");
        m.registerNodeWithClass<TRQCSplitterStructure>("TRQCSplitterStructure");
    });
}

/// A headless context whose bounds and frame have the given sizes.
inline fnd::Ref<qc::Context> contextOfSize(
    double unitsW, double unitsH, double pixelsW, double pixelsH)
{
    auto context = qc::Context::create();
    context->setBounds({ { -unitsW / 2, -unitsH / 2 }, { unitsW, unitsH } });
    context->setFrame({ { 0, 0 }, { pixelsW, pixelsH } });
    return context;
}

/// Writes `root` as a composition file and reads it back as a new tree.
inline fnd::Ref<qc::Patch> throughCompositionFile(const qc::Patch& root, const std::string& name)
{
    std::string path = std::string(std::getenv("HOME")) + "/" + name + ".qtz";
    fnd::Ref<fnd::Error> error;
    EXPECT_TRUE(qc::Composition::fromPatch(root)->writeToFile(path, &error));
    auto composition = qc::Composition::fromFile(path, &error);
    EXPECT_TRUE(composition);
    if (!composition)
        return nullptr;
    bool complete = false;
    auto loaded = composition->createPatch({}, &complete, &error);
    EXPECT_TRUE(complete);
    return loaded;
}

/// Collects logged lines while alive.
class LogLines {
public:
    LogLines()
    {
        previous_ = fnd::setLogSinkForTesting([this](std::string_view line) {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogLines() { fnd::setLogSinkForTesting(previous_); }
    size_t count() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_.size();
    }
    size_t count(const std::string& text) const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        size_t n = 0;
        for (const auto& l : lines_)
            n += l.find(text) != std::string::npos;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    fnd::LogSink previous_;
};

inline fnd::Ref<TCPlugSerial> serialPlug(
    double phaseIn, double main, double phaseOut, double transition)
{
    auto plug = fnd::make<TCPlugSerial>();
    plug->setPhaseInDuration(phaseIn);
    plug->setMainDuration(main);
    plug->setPhaseOutDuration(phaseOut);
    plug->setTransitionDuration(transition);
    return plug;
}

inline fnd::Ref<TCPlugParallel> parallelPlug(double timeIn, double full)
{
    auto plug = fnd::make<TCPlugParallel>();
    plug->setTimeIn(timeIn);
    plug->setMainDuration(full);
    return plug;
}

} // namespace trpatchtest
