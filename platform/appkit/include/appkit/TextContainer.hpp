#pragma once
// TextContainer (NSTextContainer): the rectangle text is laid out in
// (points; y down from its top as the layout manager reports it) and the
// padding at both ends of every line (5 points unless set).
// Ownership: a layout manager retains its containers; the back link is plain.
// Threads: confined with its layout manager.

#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"

namespace appkit {

class LayoutManager;

class TextContainer final : public fnd::Object {
    FND_CLASS(TextContainer, fnd::Object)
    static fnd::Ref<TextContainer> initWithContainerSize(fnd::Size size);

    fnd::Size containerSize() const noexcept { return size_; }
    /// Negative and non-finite dimensions are taken as 0.
    void setContainerSize(fnd::Size size);
    double lineFragmentPadding() const noexcept { return padding_; }
    void setLineFragmentPadding(double padding);
    bool widthTracksTextView() const noexcept { return widthTracks_; }
    void setWidthTracksTextView(bool tracks) noexcept { widthTracks_ = tracks; }
    bool heightTracksTextView() const noexcept { return heightTracks_; }
    void setHeightTracksTextView(bool tracks) noexcept { heightTracks_ = tracks; }
    LayoutManager* layoutManager() const noexcept { return manager_; }
    /// Internal: set by the layout manager.
    void setLayoutManager(LayoutManager* manager) noexcept { manager_ = manager; }

private:
    TextContainer() = default;
    fnd::Size size_ {};
    double padding_ = 5;
    bool widthTracks_ = false, heightTracks_ = false;
    LayoutManager* manager_ = nullptr;
};

} // namespace appkit
