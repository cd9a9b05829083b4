#pragma once
// DGCIWrapperOperation: any Core Image filter wrapped as an operation for the
// host, told apart from other wrappers by a unique key the host gives. It is
// not in the registry's table, so a stored wrapper reads back as the
// placeholder operation.
// Ownership: owns its filter and key; a copy gets its own copy of the filter.
// Threads: confined, as every operation.

#include "ci/Filter.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "ostrite/pipeline/operations/DGUpgradeableOperation.hpp"

class DGCIWrapperOperation : public DGOperation {
    FND_CLASS(DGCIWrapperOperation, DGOperation)
    /// A wrapper with no filter (it renders nothing).
    DGCIWrapperOperation() = default;
    static fnd::Ref<DGCIWrapperOperation> createWithCIFilter(
        const fnd::Ref<ci::Filter>& filter, const fnd::String& uniqueKey);

    ci::Filter* filter() const noexcept { return filter_.get(); }
    fnd::Ref<ci::Filter> filterRef() const { return filter_; }
    fnd::String uniqueKey() const { return uniqueKey_; }
    void setFilter(const fnd::Ref<ci::Filter>& filter) { filter_ = filter; }
    void setUniqueKey(const fnd::String& key) { uniqueKey_ = key; }

    /// Shared by all wrappers: the three names "DGCIWrapperOperation", no inputs.
    fnd::Ref<fnd::Dictionary> attributes() const override;
    /// "filter", "uniqueKey".
    std::vector<fnd::String> inputKeys() const override;
    fnd::String _stringsTableName() const override { return "Not applicable"; }
    /// Through the filter; none without a filter.
    fnd::Ref<ci::Image> processImage(
        const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;
    std::vector<ci::Filter*> _filters() const { return { filter_.get() }; }
    fnd::Ref<fnd::Object> copy() const override;


private:
    fnd::Ref<ci::Filter> filter_;
    fnd::String uniqueKey_;
};
