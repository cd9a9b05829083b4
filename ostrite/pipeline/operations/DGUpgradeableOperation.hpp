#pragma once
// DGUpgradeableOperation: the base of the filter-backed operations that still
// read the stored form of older versions of the product. That legacy form has
// no identifier, keeps the enabled flag under "KMImageOperationIsEnabled" and
// holds, for each of the operation's filters, a keyed archive of a dictionary
// input key → value under the filter's settings key ("<name>-Settings", a
// leading "DG" of the name turned into "KM"). The current form goes to the
// base class.
// Legacy archives come from stored photos and are outside data: they are
// decoded with a class allow-list (property-list values, vectors and
// colours) and depth and count limits, and only the filter's own input keys
// are set, each with a value of the kind that input takes; everything else
// is ignored with one log line per archive. An archive that cannot be
// decoded leaves the filter's values as they were.
// Threads: confined, as every operation.

#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"

#include <string_view>
#include <vector>

namespace ci {
class Filter;
}

/// The legacy enabled flag.
inline constexpr std::string_view kDGLegacyOperationIsEnabledKey = "KMImageOperationIsEnabled";

class DGUpgradeableOperation : public DGOperation {
    FND_CLASS(DGUpgradeableOperation, DGOperation)
    DGUpgradeableOperation() = default;

    /// The current form through the base; the legacy form read here.
    void applySettingsDictionary(const fnd::Dictionary* dictionary) override;

    /// The filters whose legacy settings are read, in order. Hook; base none.
    virtual std::vector<ci::Filter*> _filters() const { return {}; }

    /// The key of a filter's legacy archive: its name with "DG" turned into
    /// "KM", then "-Settings"; "Settings" for no filter.
    static fnd::String _filterSettingsKey(const ci::Filter* filter);
    /// Sets the filter's values from its archive in a legacy dictionary,
    /// announcing each one that is also an input of this operation.
    void _copyAttributesFromDictionary(const fnd::Dictionary* dictionary, ci::Filter* filter);

};
