#pragma once
// Image (NSImage): a size in points and bitmap representations, drawn into
// the current graphics context with a compositing operation and a fraction
// (the alpha drawn with). A flipped image draws upside down relative to the
// context, which the Parts use to draw upright into flipped views. Named
// images are a process-wide registry. Nil, rep-less and zero-size images
// draw nothing.
// Ownership: an image retains its reps; lockFocus makes a rep of its own.
// Threads: an image being built or focused is confined to one thread;
// finished images may be drawn from any thread.

#include "appkit/BitmapImageRep.hpp"
#include "fnd/Data.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <string_view>
#include <vector>

namespace appkit {

class GraphicsContext;
class ResourceBundle;

class Image final : public fnd::Object {
    FND_CLASS(Image, fnd::Object)
    /// initWithSize: an image without representations.
    static fnd::Ref<Image> initWithSize(fnd::Size size);
    /// The file's first image (any format iio reads); null when it reads none.
    static fnd::Ref<Image> initWithContentsOfFile(std::string_view path);
    static fnd::Ref<Image> initWithData(const fnd::Data& data);
    /// imageNamed: the image registered under `name` (setName:); else the
    /// application's image resource of that name (then registered under it);
    /// else the system image through hooks::findSystemImageNamed; null when none.
    static fnd::Ref<Image> imageNamed(std::string_view name);
    /// imageNamed:inBundle: the bundle's image resource (null bundle: imageNamed); not registered.
    static fnd::Ref<Image> imageNamed(std::string_view name, const ResourceBundle* bundle);

    /// Registers (or, with an empty name, unregisters) the image; false when the name is taken.
    bool setName(std::string_view name);
    const fnd::String& name() const noexcept { return name_; }
    fnd::Size size() const noexcept { return size_; }
    void setSize(fnd::Size size) noexcept { size_ = size; }
    void setScalesWhenResized(bool scales) noexcept { scalesWhenResized_ = scales; }
    bool scalesWhenResized() const noexcept { return scalesWhenResized_; }
    void setFlipped(bool flipped) noexcept { flipped_ = flipped; }
    bool isFlipped() const noexcept { return flipped_; }

    const std::vector<fnd::Ref<BitmapImageRep>>& representations() const noexcept { return reps_; }
    /// Adds a rep; the first one gives the size when the image has none.
    void addRepresentation(fnd::Ref<BitmapImageRep> rep);
    void removeRepresentation(const BitmapImageRep& rep);
    /// The rep with the most pixels (the device is not consulted); null without reps.
    BitmapImageRep* bestRepresentationForDevice() const;

    /// Makes a rep of the image's size (its own pixels, transparent, or the
    /// best rep's) current for drawing; nothing for a zero size.
    void lockFocus();
    void unlockFocus();

    /// Draws the part `fromRect` (image points; empty: the whole image) scaled
    /// into `rect` (user space) with the operation and fraction (0-1).
    void drawInRect(const fnd::Rect& rect, const fnd::Rect& fromRect, int operation, double fraction) const;
    /// Draws at its size with the origin at `point`.
    void drawAtPoint(fnd::Point point, const fnd::Rect& fromRect, int operation, double fraction) const;
    /// compositeToPoint: at its size at `point` (the same as drawAtPoint here).
    void compositeToPoint(fnd::Point point, int operation, double fraction = 1) const;
    /// Source-over at the fraction.
    void dissolveToPoint(fnd::Point point, double fraction) const;

    /// The best rep as TIFF; null without reps.
    fnd::Ref<fnd::Data> TIFFRepresentation() const;
    fnd::Ref<fnd::Object> copy() const override;
    ~Image() override;

private:
    Image() = default;
    fnd::String name_;
    fnd::Size size_ {};
    bool scalesWhenResized_ = false;
    bool flipped_ = false;
    std::vector<fnd::Ref<BitmapImageRep>> reps_;
    fnd::Ref<GraphicsContext> focus_; // while focused
};

} // namespace appkit
