// Archiving of views and windows: the keys of nibs.

#include "appkit/Nib.hpp"
#include "appkit/View.hpp"
#include "appkit/Window.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "platform/appkit/src/nib/CodingKeys.hpp"

namespace appkit {

namespace {
// Wraps the message in an error of the nib domain with code 2. The key goes into the text so that
// a failed decode says which entry of the archive was wrong.
fnd::Ref<fnd::Error> badValue(const std::string& key, const char* what)
{
    auto info = fnd::Dictionary::create(
        { { fnd::Value(fnd::NSLocalizedDescriptionKey), fnd::Value("key '" + key + "' is not " + what) } });
    return fnd::Error::create(fnd::String(kNibErrorDomain), 2, info);
}

// Flattens the rectangle to four numbers in the order x, y, width, height, the form that
// decodeRectKey names in its error text.
fnd::Value rectValue(const fnd::Rect& r)
{
    return fnd::Value(fnd::Array::create({ fnd::Value(r.origin.x), fnd::Value(r.origin.y), fnd::Value(r.size.width),
        fnd::Value(r.size.height) }));
}
} // namespace

/// A rectangle under `key`; false when absent; a bad one fails the decode.
bool decodeRectKey(fnd::Coder& coder, std::string_view key, fnd::Rect& rect)
{
    // An absent key leaves the caller's rectangle untouched, so whatever the caller put there
    // beforehand acts as the default.
    if (!coder.containsValueForKey(key))
        return false;
    auto parsed = nibRectFromValue(coder.decodeObject(key));
    if (!parsed) {
        // A malformed value also returns false, so the result alone does not tell absent from bad.
        // Callers look at coder.error() for that.
        coder.failWithError(badValue(std::string(key), "a rectangle [x, y, width, height] of finite numbers within 1e7"));
        return false;
    }
    rect = *parsed;
    return true;
}

// Follows the contract of decodeRectKey: the size is written only on success, and false means
// either absent or malformed, with the error set on the coder in the second case.
bool decodeSizeKey(fnd::Coder& coder, std::string_view key, fnd::Size& size)
{
    if (!coder.containsValueForKey(key))
        return false;
    auto parsed = nibSizeFromValue(coder.decodeObject(key));
    if (!parsed) {
        coder.failWithError(badValue(std::string(key), "a size [width, height]"));
        return false;
    }
    size = *parsed;
    return true;
}

bool View::initWithCoder(fnd::Coder& coder)
{
    fnd::Rect frame {};
    // The result is ignored because a missing frame is allowed and leaves the zero rectangle. A
    // malformed one is caught by the error test below, before the view is initialised.
    decodeRectKey(coder, "frame", frame);
    if (coder.error() || !initWithFrame(frame))
        return false;
    // The mask keeps the low six bits and drops the rest of an archived value, so 82 (64 + 16 + 2)
    // becomes 18.
    if (coder.containsValueForKey("autoresizingMask"))
        setAutoresizingMask(uint32_t(coder.decodeInt32("autoresizingMask")) & 63u);
    if (coder.containsValueForKey("autoresizesSubviews"))
        setAutoresizesSubviews(coder.decodeBool("autoresizesSubviews"));
    if (coder.containsValueForKey("tag"))
        setTag(long(coder.decodeInt64("tag")));
    if (coder.containsValueForKey("toolTip"))
        setToolTip(coder.decodeObject("toolTip").asString());
    if (coder.containsValueForKey("subviews")) {
        auto subviews = coder.decodeObjectOfClass("subviews", fnd::Array::staticClass()).asArray();
        if (!subviews)
            return false;
        for (size_t i = 0; i < subviews->count(); ++i) {
            auto view = subviews->objectAtIndex(i).as<View>();
            // The superview test also rejects duplicates: a view listed twice gains this view as
            // superview on the first pass and fails on the second.
            if (!view || view.get() == this || view->superview()) {
                coder.failWithError(badValue("subviews", "a list of views that have no other superview"));
                return false;
            }
            addSubview(view);
        }
    }
    if (coder.containsValueForKey("hidden"))
        setHidden(coder.decodeBool("hidden"));
    // The single reads above are not checked one by one, so an error recorded by one of them turns
    // into a failure here.
    return coder.error() == nullptr;
}

void View::encodeWithCoder(fnd::Coder& coder) const
{
    coder.encodeObject(rectValue(frame()), "frame");
    coder.encodeInt32(int32_t(autoresizingMask()), "autoresizingMask");
    coder.encodeBool(isHidden(), "hidden");
    coder.encodeInt64(tag(), "tag");
    std::vector<fnd::Value> subs;
    for (const auto& s : subviews())
        subs.emplace_back(s);
    // Written even when there are no subviews, as an empty array, which initWithCoder reads back
    // as nothing to add.
    coder.encodeObject(fnd::Value(fnd::Array::create(std::move(subs))), "subviews");
}

bool Window::initWithCoder(fnd::Coder& coder)
{
    // The 100 by 100 rectangle stands when the archive has no contentRect.
    fnd::Rect content = fnd::makeRect(0, 0, 100, 100);
    decodeRectKey(coder, "contentRect", content);
    // Keeps seven style bits (0 to 3, 8, 12 and 17) and drops the others, so 0x801f becomes 0xf.
    const uint32_t style = uint32_t(coder.decodeInt64("styleMask")) & 0x2110fu;
    const int backing = coder.containsValueForKey("backing") ? coder.decodeInt32("backing") : NSBackingStoreBuffered;
    // The error test comes first, so a bad contentRect stops the decode before the window is set
    // up. A backing other than 0 or 1 is turned into 2, so an archived 7 gives 2.
    if (coder.error() || !initWithContentRect(content, style, backing == 0 || backing == 1 ? backing : 2, true, nullptr))
        return false;
    if (coder.containsValueForKey("title"))
        setTitle(coder.decodeObject("title").asString());
    // Two levels can come out of an archive: a value other than the floating level falls back to
    // the normal one.
    if (coder.containsValueForKey("level"))
        setLevel(coder.decodeInt32("level") == NSFloatingWindowLevel ? NSFloatingWindowLevel : NSNormalWindowLevel);
    fnd::Size minimum {};
    if (decodeSizeKey(coder, "minSize", minimum))
        setMinSize(minimum);
    if (coder.containsValueForKey("releasedWhenClosed"))
        setReleasedWhenClosed(coder.decodeBool("releasedWhenClosed"));
    if (coder.containsValueForKey("hidesOnDeactivate"))
        setHidesOnDeactivate(coder.decodeBool("hidesOnDeactivate"));
    if (coder.containsValueForKey("contentView")) {
        auto view = coder.decodeObjectOfClass("contentView", View::staticClass()).as<View>();
        // The view must not already sit in another view or window, since setContentView would
        // otherwise take it out of a hierarchy that still counts on it.
        if (!view || view->superview() || view->window())
            return coder.failWithError(badValue("contentView", "a view of its own")), false;
        setContentView(view);
    }
    return coder.error() == nullptr;
}

void Window::encodeWithCoder(fnd::Coder& coder) const
{
    coder.encodeObject(rectValue(contentRect()), "contentRect");
    coder.encodeInt64(styleMask(), "styleMask");
    coder.encodeObject(fnd::Value(title()), "title");
    // The key is left out when there is no content view. Writing a null instead would make
    // initWithCoder fail, because it treats a present key without a view as an error.
    if (contentView())
        coder.encodeObject(fnd::Value(fnd::Ref<View>::retain(contentView())), "contentView");
}

} // namespace appkit
