// The runtime's patches that do not draw.

#include "BuiltinPatches.hpp"

#include "fnd/Dictionary.hpp"
#include "qc/Context.hpp"
#include "qc/Image.hpp"
#include "qc/OutputForecast.hpp"
#include "qc/PatchManager.hpp"

#include <algorithm>

namespace qc {

namespace {

// "QCPatch": a plain macro.
class MacroPatch final : public Patch {
public:
    MacroPatch() = default;
    // Runs its subpatches and nothing else.
    static constexpr PatchDescription kDescription { .timeIndependent = true };
};

// "QCTime": the patch's time every frame.
class TimePatch final : public Patch {
public:
    TimePatch() = default;
    // The patch has no inputs whose change could make it run, so EveryPass is what keeps the
    // output moving. With another time mode it would execute once after being enabled and its
    // value would then stand. It is not marked timeIndependent, so frame reuse has to ask
    // forecastOutputs.
    static constexpr PatchDescription kDescription {
        .executionMode = ExecutionMode::Processor, .timeMode = TimeMode::EveryPass,
        .allowsSubpatches = false };
    bool initWithIdentifier(const fnd::Value& identifier) override
    {
        if (!Patch::initWithIdentifier(identifier))
            return false;
        output_ = createOutput(PortType::Number, "outputTime");
        return output_ != nullptr;
    }
    bool execute(Context&, double time, const fnd::Value&) override
    {
        // The time received is the patch's local time, already adjusted to its time base by the
        // scheduler, so it can differ from the time given to runPass.
        output_->setDoubleValue(time);
        return true;
    }
    // Its output at `time` is `time`: it stands while the time it runs at does.
    bool forecastOutputs(const Context&, double time, OutputForecast& forecast) const override
    {
        // This must name the same value that execute would write. If the two drifted apart,
        // frameHoldsAtTime could keep an old frame although the output had moved.
        forecast.expectNumber(*output_, time);
        return true;
    }

private:
    Port* output_ = nullptr;
};

// "QCScreenInfo": the size of the context's bounds, in composition units.
// It reads the context, not the time: a reuse of a render holds only while
// the frame and bounds it was drawn in stand, which every reuse compares.
class ScreenInfoPatch final : public Patch {
public:
    ScreenInfoPatch() = default;
    // EveryPass is needed because the bounds can change without any port changing. Being
    // timeIndependent keeps this every-pass processor from blocking the reuse of renders.
    static constexpr PatchDescription kDescription { .executionMode = ExecutionMode::Processor,
        .timeMode = TimeMode::EveryPass, .allowsSubpatches = false, .timeIndependent = true };
    bool initWithIdentifier(const fnd::Value& identifier) override
    {
        if (!Patch::initWithIdentifier(identifier))
            return false;
        width_ = createOutput(PortType::Number, "outputWidth");
        height_ = createOutput(PortType::Number, "outputHeight");
        return width_ && height_;
    }
    bool execute(Context& context, double, const fnd::Value&) override
    {
        // In the bounds that Renderer and TextureBuffer set, the width is 2 and the height 2h/w,
        // so an 800 by 600 target gives 2 and 1.5.
        width_->setDoubleValue(context.bounds().size.width);
        height_->setDoubleValue(context.bounds().size.height);
        return true;
    }

private:
    Port* width_ = nullptr;
    Port* height_ = nullptr;
};

// "QCImageDimensions": the pixel size of an image.
class ImageDimensionsPatch final : public Patch {
public:
    ImageDimensionsPatch() = default;
    static constexpr PatchDescription kDescription = detail::kLeafProcessorDescription;
    bool initWithIdentifier(const fnd::Value& identifier) override
    {
        if (!Patch::initWithIdentifier(identifier))
            return false;
        image_ = createInput(PortType::Image, "inputImage");
        wide_ = createOutput(PortType::Index, "outputPixelsWide");
        high_ = createOutput(PortType::Index, "outputPixelsHigh");
        return image_ && wide_ && high_;
    }
    bool execute(Context&, double, const fnd::Value&) override
    {
        auto image = image_->imageValue();
        // Without an image both outputs become 0 instead of keeping the size of the previous one.
        // The clamp comes before the unsigned conversion, where -1 would turn into 4294967295.
        wide_->setIndexValue(image ? uint32_t(std::max(0, image->pixelsWide())) : 0);
        high_->setIndexValue(image ? uint32_t(std::max(0, image->pixelsHigh())) : 0);
        return true;
    }

private:
    Port* image_ = nullptr;
    Port* wide_ = nullptr;
    Port* high_ = nullptr;
};

// "QCImageCrop": a rectangle of an image, in pixels from its lower left.
class ImageCropPatch final : public Patch {
public:
    ImageCropPatch() = default;
    static constexpr PatchDescription kDescription = detail::kLeafProcessorDescription;
    bool initWithIdentifier(const fnd::Value& identifier) override
    {
        if (!Patch::initWithIdentifier(identifier))
            return false;
        image_ = createInput(PortType::Image, "inputImage");
        // The four numbers are read as one rectangle: X and Y are its origin, Z its width and W
        // its height.
        x_ = createInput(PortType::Number, "inputRectangle_X");
        y_ = createInput(PortType::Number, "inputRectangle_Y");
        w_ = createInput(PortType::Number, "inputRectangle_Z");
        h_ = createInput(PortType::Number, "inputRectangle_W");
        output_ = createOutput(PortType::Image, "outputImage");
        return image_ && x_ && y_ && w_ && h_ && output_;
    }
    bool execute(Context&, double, const fnd::Value&) override
    {
        auto image = image_->imageValue();
        fnd::Rect rect { { x_->doubleValue(), y_->doubleValue() }, { w_->doubleValue(), h_->doubleValue() } };
        // A missing image clears the output, so readers don't go on seeing the crop of an earlier
        // image.
        output_->setImageValue(image ? image->createCroppedImage(rect) : nullptr);
        return true;
    }

private:
    Port* image_ = nullptr;
    Port *x_ = nullptr, *y_ = nullptr, *w_ = nullptr, *h_ = nullptr;
    Port* output_ = nullptr;
};

// "QCMultiplexer": one of "source_0" ... "source_{n-1}" to "output"; the
// count and the port class come from the state ("inputCount", "portClass").
class MultiplexerPatch final : public Patch {
public:
    MultiplexerPatch() = default;
    // As a processor it runs when the index or a source changes. The scheduler pulls connected
    // inputs before execute, so sources that are not selected are evaluated as well.
    static constexpr PatchDescription kDescription = detail::kLeafProcessorDescription;
    bool initWithIdentifier(const fnd::Value& identifier) override
    {
        if (!Patch::initWithIdentifier(identifier))
            return false;
        index_ = createInput(PortType::Index, "inputIndex");
        // The index port is made here, outside rebuild, and so survives later changes of count or
        // class. Two Number sources are the shape until setState asks for another.
        return index_ && rebuild(2, PortType::Number);
    }
    fnd::Ref<fnd::Dictionary> state() const override
    {
        // Extends the dictionary of the base class with the two entries that setState reads back,
        // so a written multiplexer regains its ports.
        auto state = Patch::state();
        state->setObject(fnd::Value(uint32_t(count_)), "inputCount");
        state->setObject(fnd::Value(portClassName(type_)), "portClass");
        return state;
    }
    // Gives the patch the ports the state describes before passing the state to Patch::setState,
    // which then finds them in place. An absent entry keeps the current count or class.
    bool setState(const fnd::Value& value) override
    {
        if (auto dict = value.asDictionary()) {
            size_t count = count_;
            PortType type = type_;
            fnd::Value c = dict->objectForKey("inputCount");
            if (c) {
                // The range is checked on the double before the conversion to size_t, so a
                // negative count can't wrap to a huge one. Booleans are refused explicitly.
                if (!c.isNumber() || c.isBool() || c.doubleValue() < 1 || c.doubleValue() > 1024)
                    return false;
                count = size_t(c.integerValue());
            }
            fnd::Value cls = dict->objectForKey("portClass");
            // The lookup writes to a local, so a refused class name leaves the patch with its
            // present ports.
            if (cls && (!cls.isString() || !portTypeForClassName(cls.asString().utf8(), &type)))
                return false;
            // A rebuild replaces all sources and the output, so it is skipped when the shape is
            // already right.
            if ((count != count_ || type != type_) && !rebuild(count, type))
                return false;
        }
        return Patch::setState(value);
    }
    bool execute(Context&, double, const fnd::Value&) override
    {
        // With no sources, size() - 1 below would wrap to the largest size_t and the clamp would
        // let the index through.
        if (sources_.empty())
            return true;
        // An index past the end selects the last source: with three sources, index 7 reads
        // source_2.
        size_t i = std::min<size_t>(index_->indexValue(), sources_.size() - 1);
        output_->takeValueFrom(*sources_[i]);
        return true;
    }

private:
    bool rebuild(size_t count, PortType type)
    {
        // Removes the old ports first, because the new ones reuse their keys. The loop relies on
        // count_ still holding the old count; on the first call that is 0 and output_ is null, so
        // nothing is deleted.
        for (size_t i = 0; i < count_; ++i)
            deleteInputForKey("source_" + std::to_string(i));
        if (output_)
            deleteOutputForKey("output");
        sources_.clear();
        count_ = count;
        type_ = type;
        for (size_t i = 0; i < count; ++i)
            sources_.push_back(createInput(type, "source_" + std::to_string(i)));
        output_ = createOutput(type, "output");
        return output_ != nullptr;
    }

    Port* index_ = nullptr;
    Port* output_ = nullptr;
    std::vector<Port*> sources_;
    size_t count_ = 0;
    PortType type_ = PortType::Number;
};

} // namespace

namespace detail {

// Works on the manager passed in, not on PatchManager::shared(), whose initialisation is still
// running at this point. The names are those that the "class" entry of a composition record refers
// to, so renaming one stops existing files from finding their patch.
void registerBuiltinPatches(PatchManager& manager)
{
    manager.registerNodeWithClass<MacroPatch>("QCPatch");
    manager.registerNodeWithClass<TimePatch>("QCTime");
    manager.registerNodeWithClass<ScreenInfoPatch>("QCScreenInfo");
    manager.registerNodeWithClass<ImageDimensionsPatch>("QCImageDimensions");
    manager.registerNodeWithClass<ImageCropPatch>("QCImageCrop");
    manager.registerNodeWithClass<MultiplexerPatch>("QCMultiplexer");
    registerDrawingPatches(manager);
}

} // namespace detail

} // namespace qc
