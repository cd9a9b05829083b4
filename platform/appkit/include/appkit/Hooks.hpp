#pragma once
// Hooks: the kit methods that a plug-in may replace at run time, one typed
// slot each. The kit always calls the slot. replace(f) installs f and answers
// the function it displaced. The replacement keeps that function and calls it
// for what it does not answer itself (a miss).
//
// setImp is the by-name form. It looks the slot up by class name, selector
// and class-method flag in the table below. The implementation it takes and
// the one it answers are untyped (receiver, selector, arguments as Values). A
// name without a slot is refused: setImp logs it and answers an empty function.
//
//   class                    selector                            class method  slot
//   NSBundle                 bundleForClass:                     yes           bundleForClass
//   NSImage                  _findSystemImageNamed:              yes           findSystemImageNamed
//   NSColorPanel             _bundleForClassPresentInAppKit:     yes           colorPanelBundleForClass
//   NSNavFBENode             _labelPatternColorForLabelIndex:    no            nodeLabelPatternColor
//   NSNavNodePreviewHelper   defaultValueFontAttribute           no            previewValueFontAttribute
//   NSNavNodePreviewHelper   defaultLabelFontAttribute           no            previewLabelFontAttribute
//   NSApplication            _kitBundle                          no            kitBundle
//
// Untyped arguments: a class travels as its name (NSStringFromClass; nil for
// none); numbers, strings and objects travel as themselves.
// Ownership: slots live for the process; a function is kept until it is replaced.
// Threads: a slot may be called from any thread. Each call takes the function
// under the slot's mutex and runs it without the lock. replace and setImp run
// on the main thread only: off it they are refused (logged, empty answer).

#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/Selector.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

namespace appkit {

class Color;
class Image;
class ResourceBundle;

namespace detail {
/// Logs a refused replacement; false off the main thread or for an empty function.
bool mayReplaceHook(std::string_view slot, bool replacementIsEmpty);
} // namespace detail

template<class Sig>
class Hook;

/// One replaceable method.
template<class R, class... A>
class Hook<R(A...)> {
public:
    using Function = std::function<R(A...)>;
    Hook(std::string_view name, Function initial)
        : name_(name)
        , function_(std::make_shared<const Function>(std::move(initial)))
    {
    }
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;

    /// Calls the current function (outside the slot's lock).
    R operator()(A... arguments) const
    {
        std::shared_ptr<const Function> function = current();
        return (*function)(std::forward<A>(arguments)...);
    }
    /// Installs `replacement` and answers the previous function. Empty, and no
    /// change, when refused (off the main thread, or an empty replacement).
    Function replace(Function replacement)
    {
        if (!detail::mayReplaceHook(name_, !replacement))
            return {};
        auto next = std::make_shared<const Function>(std::move(replacement));
        {
            std::lock_guard<std::mutex> hold(mutex_);
            function_.swap(next);
        }
        return *next; // `next` now holds the previous function; copied outside the lock
    }
    std::string_view name() const noexcept { return name_; }

private:
    std::shared_ptr<const Function> current() const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return function_;
    }
    std::string_view name_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Function> function_;
};

namespace hooks {

/// +[NSBundle bundleForClass:]. The default answers the adapter of
/// fnd::Bundle::bundleForClass; null for a null class.
using BundleForClass = fnd::Ref<ResourceBundle>(const fnd::ClassInfo* cls);
Hook<BundleForClass>& bundleForClass();

/// +[NSImage _findSystemImageNamed:], the last step of Image::imageNamed.
/// The default answers the image resource of that name in the kit bundle.
using FindSystemImageNamed = fnd::Ref<Image>(const fnd::String& name);
Hook<FindSystemImageNamed>& findSystemImageNamed();

/// +[NSColorPanel _bundleForClassPresentInAppKit:]: the bundle of a colour
/// picker class. The default asks the bundleForClass slot.
using ColorPanelBundleForClass = fnd::Ref<ResourceBundle>(const fnd::ClassInfo* cls);
Hook<ColorPanelBundleForClass>& colorPanelBundleForClass();

/// -[NSNavFBENode _labelPatternColorForLabelIndex:]: a file node's label
/// colour. The default answers the label table: 1 grey, 2 green, 3 purple,
/// 4 blue, 5 yellow, 6 red, 7 orange; nil for other indexes.
using NodeLabelPatternColor = fnd::Ref<Color>(fnd::Object& node, long labelIndex);
Hook<NodeLabelPatternColor>& nodeLabelPatternColor();

/// -[NSNavNodePreviewHelper defaultValueFontAttribute] and
/// defaultLabelFontAttribute: the text attributes of a file preview's values
/// and labels. The defaults answer "NSFont" (the 11-point system font) and
/// "NSColor": controlTextColor for values, disabledControlTextColor for labels.
using PreviewFontAttribute = fnd::Ref<fnd::Dictionary>(fnd::Object& helper);
Hook<PreviewFontAttribute>& previewValueFontAttribute();
Hook<PreviewFontAttribute>& previewLabelFontAttribute();

/// -[NSApplication _kitBundle]: the bundle of the kit's own resources. The
/// default answers the folder "AppKit.bundle" beside the kit library, or
/// null when it is not installed.
using KitBundle = fnd::Ref<ResourceBundle>();
Hook<KitBundle>& kitBundle();

} // namespace hooks

/// An untyped method implementation: receiver (null for a class method),
/// selector, arguments.
using Implementation
    = std::function<fnd::Value(fnd::Object* receiver, fnd::Selector selector, std::span<const fnd::Value> arguments)>;

/// +[NSObject setImp:forSelector:ofClassNamed:classMethod:]: installs `imp`
/// in the slot of the table above and answers the previous implementation.
/// Empty and no change when no slot has that name or the replacement is
/// refused (both logged).
Implementation setImp(Implementation imp, fnd::Selector selector, std::string_view className, bool classMethod);

} // namespace appkit
