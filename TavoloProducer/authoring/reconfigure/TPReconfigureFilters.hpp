#pragma once
// The slide filter step of an authored document restricted to chosen
// slides. Filters are appended, so a slide treated twice carries two sets:
// an edit that re-flows a show hands over only the slides it made, and the
// slides it kept keep the filters they have.
// Ownership: the caller keeps the document and the named slides alive (the
// set is compared by address, so the slides must outlive the call).
// Threads: the caller's, which holds the document's montage lock.

#include "TavoloProducer/authoring/TPAuthoringController.hpp"

#include <unordered_set>

class TPDocument;
class TPSlide;

namespace tpreconfigure {

/// The filter step over `slides` only: every other slide is counted towards
/// the reconfigure range as the step counts it, but neither treated nor
/// asked about.
void configureFiltersOfSlides(TPAuthoringController& controller, TPDocument& document,
    const fnd::Dictionary* options, const std::unordered_set<const TPSlide*>& slides);

} // namespace tpreconfigure
