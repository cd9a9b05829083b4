// The filter chain builder.

#include "TavoloRenderer/Source/descriptions/patches/TRFilterChain.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRGraphicsLimits.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCSplitters.hpp"
#include "fnd/Log.hpp"
#include "qc/PatchManager.hpp"

#include <array>
#include <string>

namespace {

// Builds a graph that sends an image through one wrapper per filter, with `current` as the running
// output port: a wrapper with an output image moves it forward, and the crop patch takes the port
// it ends at. trWireAnimation adds an animation patch to the macro and connects it to the measured
// image size and to the wrapper's inputs, for preset animations first and the filter's own paths
// second. The names tested here decide when a lone filter is left to the shaders, so callers must
// expect null for a non-empty list too.
bool trIsShaderFilterID(const std::optional<fnd::String>& identifier)
{
    if (!identifier)
        return false;
    const std::string& id = identifier->str();
    return id == "Sepia" || id == "BlackAndWhite" || id == "Antique";
}

// Adds one animation patch for `key` of `wrapper` and wires it.
void trWireAnimation(qc::Patch& macro, TRQCFilterWrapper& wrapper, const fnd::Ref<TRQCAnimation>& animation,
    const std::string& key, int origin, qc::Patch& dimensions, std::vector<fnd::Ref<TRQCAnimation>>* animations)
{
    // A patch the macro does not accept is neither wired nor reported to the caller's vector.
    if (!macro.addSubpatch(animation))
        return;
    if (animations)
        animations->push_back(animation);
    animation->setType(wrapper.typeForInputKey(key));
    animation->setOrigin(origin);
    macro.createConnection(dimensions.portForKey("outputPixelsWide"), animation->inputPixelWidthPort());
    macro.createConnection(dimensions.portForKey("outputPixelsHigh"), animation->inputPixelHeightPort());
    static constexpr std::array<const char*, 4> outputs = { "outputXPort", "outputYPort", "outputZPort", "outputWPort" };
    static constexpr std::array<const char*, 4> suffixes = { "_X", "_Y", "_Z", "_W" };
    size_t components = 0;
    // A scalar drives the port named by the key itself. The other kinds drive one port per
    // component: a 2D path for "inputCenter" feeds "inputCenter_X" and "inputCenter_Y", and a
    // vector also feeds "_Z" and "_W".
    if (dynamic_cast<TRQCAnimationScalar*>(animation.get())) {
        macro.createConnection(animation->portForKey("outputPort"), wrapper.portForKey(key));
        return;
    }
    if (dynamic_cast<TRQCAnimation2DPath*>(animation.get()))
        components = 2;
    else if (dynamic_cast<TRQCAnimationVector*>(animation.get()))
        components = 4;
    for (size_t i = 0; i < components; ++i)
        macro.createConnection(animation->portForKey(outputs[i]), wrapper.portForKey(key + suffixes[i]));
}

} // namespace

fnd::Ref<qc::Patch> TRBuildFiltersPatchForFilters(const std::vector<fnd::Ref<TCFilter>>& filters, int origin,
    std::vector<fnd::Ref<TRQCFilterWrapper>>* filterWrappers, std::vector<fnd::Ref<TRQCAnimation>>* animations,
    const TRFilterAndTransitionManager& manager, const TRAnimationManager& animationManager)
{
    if (filters.empty())
        return nullptr;
    // Only a list of exactly one filter is declined; the same filter beside others is wrapped like
    // the rest.
    if (gCanUseFragmentShaders.load(std::memory_order_relaxed) && filters.size() == 1 && filters.front()
        && trIsShaderFilterID(filters.front()->filterID()))
        return nullptr;

    auto& patches = qc::PatchManager::shared();
    auto macro = patches.createPatchWithName("QCPatch");
    auto splitter = TRQCSplitterImage::createWithIdentifier();
    auto dimensions = patches.createPatchWithName("QCImageDimensions");
    auto crop = patches.createPatchWithName("QCImageCrop");
    if (!macro || !splitter || !dimensions || !crop)
        return nullptr;
    // The splitter lets the one published input feed both the first wrapper and the size
    // measurement.
    macro->addSubpatch(splitter);
    macro->createProxyPort(splitter->inputPort(), "inputImage");
    macro->addSubpatch(dimensions);
    qc::Port* current = splitter->outputPort();

    for (const auto& filter : filters) {
        if (!filter)
            continue;
        fnd::String filterID = filter->filterID().value_or(fnd::String());
        auto wrapper = TRQCFilterWrapper::createForTavoloWithFilterID(filterID, manager);
        if (!wrapper) {
            fnd::log("Couldn't create filter wrapper for filter id '%@'\n", filterID);
            // `current` has not moved, so the next filter takes the image that this one would have
            // received.
            continue;
        }
        macro->addSubpatch(wrapper);
        if (filterWrappers)
            filterWrappers->push_back(wrapper);
        macro->createConnection(current, wrapper->inputImagePort());

        fnd::Value preset = filter->attributeForKey(kTCFilterAttributePresetIDKey);
        fnd::String presetID = preset.isString() ? preset.asString() : fnd::String();
        auto attributes = fnd::Dictionary::createMutable();
        // The preset's attributes go in first because entries added later replace those under the
        // same key.
        if (auto presetAttributes = manager.attributesForFilterID(filterID, presetID))
            attributes->addEntriesFromDictionary(*presetAttributes);
        if (auto own = filter->attributeForKey(kTCFilterAttributeCIFilterAttributesKey).asDictionary())
            attributes->addEntriesFromDictionary(*own);
        wrapper->setAttributes(attributes);

        // Keys of this dictionary are attribute names, which trWireAnimation uses as the wrapper's
        // input names.
        if (auto presetAnimations = TRAnimationsForFilterID(manager, filterID, presetID, animationManager))
            for (const auto& entry : *presetAnimations)
                if (auto animation = entry.value.as<TRQCAnimation>(); animation && entry.key.isString())
                    trWireAnimation(*macro, *wrapper, animation, entry.key.asString().str(), origin, *dimensions, animations);

        for (const auto& path : filter->animationPaths()) {
            auto animation = animationManager.animationWithAnimationPath(path);
            if (!animation) {
                fnd::log("Couldn't create patch for animation path\n");
                continue;
            }
            std::string key = path->key().value_or(fnd::String()).str();
            trWireAnimation(*macro, *wrapper, animation, key, origin, *dimensions, animations);
        }
        // A wrapper without an output image stays in the macro but is bypassed: the next filter
        // reads from the same port as it did.
        if (wrapper->outputImagePort())
            current = wrapper->outputImagePort();
    }

    macro->addSubpatch(crop);
    // The size is measured at the splitter, before any filter. If a 640 x 480 image grows to 680 x
    // 520 in the filters, the crop still gets a width of 640 and a height of 480.
    macro->createConnection(splitter->outputPort(), dimensions->portForKey("inputImage"));
    macro->createConnection(current, crop->portForKey("inputImage"));
    macro->createConnection(dimensions->portForKey("outputPixelsWide"), crop->portForKey("inputRectangle_Z"));
    macro->createConnection(dimensions->portForKey("outputPixelsHigh"), crop->portForKey("inputRectangle_W"));
    macro->createProxyPort(crop->portForKey("outputImage"), "outputImage");
    return macro;
}
