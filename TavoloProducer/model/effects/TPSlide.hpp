#pragma once
// TPSlide: one image slot of an effect, showing the media at its path (none
// for an empty slot). This is the part the effect relies on: the parent
// link (one parent), the index in the effect, the path, and the binding to
// the model slide the effect's model container makes; the slide's timing,
// frame, filters and paths come with the slide classes built on top of it.
// Ownership: owned by its effect's list; the effect link is a plain pointer
// set only by the effect. Shares its model slide while bound.
// Threads: the caller's; no lock of its own.

#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "fnd/Coder.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>

class TPEffect;

class TPSlide : public fnd::Object, public fnd::Coding {
    FND_CLASS(TPSlide, fnd::Object)
public:
    TPSlide();
    explicit TPSlide(std::optional<fnd::String> path);
    /// An empty slot.
    static fnd::Ref<TPSlide> slide();
    static fnd::Ref<TPSlide> slideWithPath(const fnd::String& path);

    TPEffect* parentEffect() const noexcept { return mParentEffect; }
    /// Raises "ManyToOneException" when it has an effect and `effect` is not null.
    void setParentEffect(TPEffect* effect);
    /// Position in the parent effect's slides; -1 without one.
    int64_t index() const;
    const std::optional<fnd::String>& path() const noexcept { return mPath; }

    const fnd::Ref<TCSlide>& modelSlide() const noexcept { return mModelSlide; }
    /// Binds the model slide (none unbinds).
    void setSlide(fnd::Ref<TCSlide> slide) { mModelSlide = std::move(slide); }
    /// After loading: keeps the stored model slide, writing nothing back.
    void recreateWithSlide(fnd::Ref<TCSlide> slide) { mModelSlide = std::move(slide); }

    /// A detached, unbound slide with the same path.
    fnd::Ref<fnd::Object> copy() const override;
    /// "path" and "attributes".
    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;

private:
    TPEffect* mParentEffect = nullptr;
    std::optional<fnd::String> mPath;
    fnd::Ref<fnd::Dictionary> mAttributes;
    fnd::Ref<TCSlide> mModelSlide;
};
