#pragma once
// TPFilter: an image filter hanging on a layer, container, effect or slide,
// named by its filter identifier. This is the part the owners rely on: the
// identifier, the owner link (one parent, through TPFilterSupport) and the
// binding to the model filter its owner's plug makes; the input values come
// with the filter classes built on top of it.
// Ownership: owned by its owner's list; the owner link is a plain pointer
// set only by the owner. Shares its model filter while bound.
// Threads: the caller's; no lock of its own.

#include "TavoloProducer/model/base/TPSupport.hpp"

#include "TavoloCore/Source/Filters/TCFilter.hpp"

#include "fnd/Coder.hpp"
#include "fnd/Object.hpp"

#include <optional>

class TPFilter : public fnd::Object, public fnd::Coding {
    FND_CLASS(TPFilter, fnd::Object)
public:
    TPFilter() = default;
    static fnd::Ref<TPFilter> filterWithID(const fnd::String& filterID);

    const std::optional<fnd::String>& filterID() const noexcept { return mFilterID; }
    TPFilterSupport* parent() const noexcept { return mParent; }
    /// Raises "ManyToOneException" when it has an owner and `owner` is not null.
    void setParent(TPFilterSupport* owner);
    const fnd::Ref<TCFilter>& modelFilter() const noexcept { return mModelFilter; }
    void setFilter(fnd::Ref<TCFilter> filter) { mModelFilter = std::move(filter); }

    /// A detached, unbound copy.
    fnd::Ref<fnd::Object> copy() const override;
    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;

private:
    std::optional<fnd::String> mFilterID;
    TPFilterSupport* mParent = nullptr;
    fnd::Ref<TCFilter> mModelFilter;
};
