#pragma once
// TPAuthoringController: builds a document's show from a style and the
// authoring options. This is its calling surface; the authoring runs are
// filled in behind it, so for now a run authors nothing and answers seed 0.
// Threads: the caller's; a run holds the document's montage lock.

#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <memory>

class TPDocument;
class TPLayer;

class TPAuthoringController {
public:
    static TPAuthoringController& sharedController();

    /// Authors `document` from `options`; the run's random seed.
    uint64_t authorDocument(TPDocument& document, const fnd::Ref<fnd::Dictionary>& options);
    /// Brings an older archive's authored content up to date (null: the
    /// document's stored authoring options).
    void upgradeDocument(TPDocument& document, const fnd::Ref<fnd::Dictionary>& options);
    void createAnimatedSetsInLayer(TPLayer& layer, const fnd::Ref<fnd::Dictionary>& options);
};

class TPAuthoringUtilities {
public:
    /// The options' style identifier, "Classic" when none is given.
    static fnd::String styleFromOptions(const fnd::Dictionary* options);
};
