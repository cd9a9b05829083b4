// The slide filters of an authored document, whole or within the reconfigure
// range (counted in slides, effect by effect, over the layers that take
// part), or over chosen slides only: the host's, or one drawn from the
// layer's filter presets; appended to what each slide has.
#include "TavoloProducer/authoring/reconfigure/TPReconfigureSteps.hpp"
#include "TavoloProducer/authoring/reconfigure/TPReconfigureFilters.hpp"

#include "TavoloProducer/authoring/reconfigure/TPReconfigureSupport.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

using namespace tpreconfigure;
using U = TPAuthoringUtilities;

namespace {

using SlideSet = std::unordered_set<const TPSlide*>;

class FilterPass {
public:
    /// `only`, when given, names the slides treated (kept alive by the caller).
    FilterPass(TPAuthoringController& controller, TPDocument& document,
        const fnd::Dictionary* options, const SlideSet* only = nullptr)
        : controller_(controller)
        , document_(document)
        , delegate_(controller.delegate())
        , defaultQuestion_(delegate_ ? Implemented::Unknown : Implemented::No)
        , needsQuestion_(defaultQuestion_)
        , range_(U::reconfigureRangeFromOptions(options))
        , layerOptions_(options)
        , only_(only)
    {
    }

    void run()
    {
        while (!walk()) { }
    }

private:
    /// One walk over the document. Whether a layer without style filters
    /// takes part (and counts towards the range) depends on the host's
    /// default question, known from its first answer; until then such a
    /// layer is walked as taking part. When that first answer says the
    /// question is not implemented, the walk answers NO and starts again:
    /// nothing was changed before that first answer.
    bool walk()
    {
        size_t s = 0;
        const auto layers = layersOf(document_);
        for (size_t l = 0; l < layers.size(); ++l) {
            const fnd::Dictionary* perLayer = layerOptions_.forLayer(l);
            const bool styleFilters = U::shouldComputeSlideFiltersFromOptions(perLayer);
            if (!styleFilters && defaultQuestion_ == Implemented::No)
                continue;
            const auto containers = slidesOf(document_, *layers[l]);
            for (size_t j = 0; j < containers.size(); ++j) {
                for (size_t k = 0; k < containers[j].size(); ++k) {
                    const auto& slides = containers[j][k].slides;
                    if (rangeMeets(range_, s, slides.size()))
                        for (const fnd::Ref<TPSlide>& slide : slides)
                            if (named(*slide) && !treat(*slide, perLayer, styleFilters, k, j, l))
                                return false;
                    s += slides.size();
                }
            }
        }
        return true;
    }

    bool named(const TPSlide& slide) const { return !only_ || only_->count(&slide) > 0; }

    /// NO when the walk must start again (see walk).
    bool treat(TPSlide& slide, const fnd::Dictionary* perLayer, bool styleFilters, size_t k,
        size_t j, size_t l)
    {
        const auto effectIndex = static_cast<int64_t>(k);
        const auto containerIndex = static_cast<int64_t>(j);
        const auto layerIndex = static_cast<int64_t>(l);
        bool useDefault = true;
        if (defaultQuestion_ != Implemented::No) {
            const bool learning = defaultQuestion_ == Implemented::Unknown;
            const std::optional<bool> answer = askDelegate(defaultQuestion_, [&] {
                return delegate_->shouldUseDefaultFiltersForSlide(
                    document_, slide, effectIndex, containerIndex, layerIndex);
            });
            if (learning && defaultQuestion_ == Implemented::No)
                return false;
            useDefault = answer.value_or(true);
        }
        std::vector<fnd::Ref<TPFilter>> filters;
        if (!useDefault) {
            if (auto answer = askDelegate(needsQuestion_, [&] {
                    return delegate_->needsFiltersForSlide(
                        document_, slide, effectIndex, containerIndex, layerIndex);
                }))
                filters = std::move(*answer);
        } else if (styleFilters) {
            filters = controller_.filtersForSlideFromOptions(perLayer);
        }
        appendFilters(document_, slide, filters);
        return true;
    }

    TPAuthoringController& controller_;
    TPDocument& document_;
    TPAuthoringControllerDelegate* delegate_; // the host's, not retained
    Implemented defaultQuestion_;
    Implemented needsQuestion_;
    const fnd::Range range_;
    LayerOptions layerOptions_;
    const SlideSet* only_; // the slides treated; null: every slide the range meets
};

} // namespace

void TPReconfigureSteps::configureFiltersInDocument(
    TPDocument& document, const fnd::Dictionary* options)
{
    const UnfixedCacheLayer unfixed;
    FilterPass(controller_, document, options).run();
}

void tpreconfigure::configureFiltersOfSlides(TPAuthoringController& controller,
    TPDocument& document, const fnd::Dictionary* options, const SlideSet& slides)
{
    if (slides.empty())
        return;
    const UnfixedCacheLayer unfixed;
    FilterPass(controller, document, options, &slides).run();
}
