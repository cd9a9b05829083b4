// setImp: the name-to-slot table and the conversions between a slot's typed
// function and untyped implementations.

#include "appkit/Color.hpp"
#include "appkit/Hooks.hpp"
#include "appkit/Image.hpp"
#include "appkit/ResourceBundle.hpp"
#include "fnd/Log.hpp"

namespace appkit {
namespace {

// Lets untyped implementations, addressed by class name and selector, replace the typed functions
// in the hook slots. setImp finds the row for a method, and the row's installer wraps the new
// implementation in a typed function that packs its arguments into values and unpacks the answer.
// The function it displaces comes back wrapped the other way, so the caller can still invoke the
// earlier behaviour. Classes travel as their names, and an empty result means nothing was
// replaced.
fnd::Value hookClassValue(const fnd::ClassInfo* cls) { return cls ? fnd::Value(cls->name()) : fnd::Value(); }

// Reverses hookClassValue by looking the name up in the registry; a missing or non-string argument
// gives null.
const fnd::ClassInfo* hookClassArgument(std::span<const fnd::Value> arguments)
{
    if (arguments.empty() || !arguments[0].isString())
        return nullptr;
    return fnd::ClassRegistry::shared().classNamed(arguments[0].asString().utf8());
}

// A class method taking a class and answering a bundle.
Implementation replaceBundleLookup(Hook<hooks::BundleForClass>& slot, Implementation imp, fnd::Selector selector)
{
    // Copies of the implementation and selector are captured, because the slot keeps this function
    // long after the call returns.
    auto previous = slot.replace([imp, selector](const fnd::ClassInfo* cls) {
        const fnd::Value arguments[] = { hookClassValue(cls) };
        // A class method has no instance, so the receiver is null. The argument array lives on the
        // stack and is valid only during the call.
        return imp(nullptr, selector, arguments).as<ResourceBundle>();
    });
    // An empty previous function means the slot did not take the replacement, so an empty
    // implementation is passed on to tell the caller.
    if (!previous)
        return {};
    return [previous](fnd::Object*, fnd::Selector, std::span<const fnd::Value> arguments) {
        return fnd::Value(previous(hookClassArgument(arguments)));
    };
}

Implementation replaceSystemImageLookup(Implementation imp, fnd::Selector selector)
{
    auto previous = hooks::findSystemImageNamed().replace([imp, selector](const fnd::String& name) {
        const fnd::Value arguments[] = { fnd::Value(name) };
        return imp(nullptr, selector, arguments).as<Image>();
    });
    if (!previous)
        return {};
    return [previous](fnd::Object*, fnd::Selector, std::span<const fnd::Value> arguments) {
        // A missing argument becomes an empty name, so the earlier function is still called.
        return fnd::Value(previous(arguments.empty() ? fnd::String() : arguments[0].stringValue()));
    };
}

Implementation replaceNodeLabelColour(Implementation imp, fnd::Selector selector)
{
    auto previous = hooks::nodeLabelPatternColor().replace([imp, selector](fnd::Object& node, long index) {
        const fnd::Value arguments[] = { fnd::Value(static_cast<int64_t>(index)) };
        // This is an instance method, so the node itself is the receiver and only the index goes
        // in the arguments.
        return imp(&node, selector, arguments).as<Color>();
    });
    if (!previous)
        return {};
    return [previous](fnd::Object* node, fnd::Selector, std::span<const fnd::Value> arguments) {
        // The typed function takes the node by reference, so a null receiver must be answered here
        // with an empty value.
        if (!node)
            return fnd::Value();
        // A missing index counts as 0, for which the kit's own function gives no colour.
        return fnd::Value(previous(*node, arguments.empty() ? 0 : static_cast<long>(arguments[0].integerValue())));
    };
}

Implementation replacePreviewFontAttribute(Hook<hooks::PreviewFontAttribute>& slot, Implementation imp, fnd::Selector selector)
{
    // One converter serves both preview slots, as they share a signature; the table row picks the
    // slot.
    auto previous = slot.replace(
        [imp, selector](fnd::Object& helper) { return imp(&helper, selector, {}).asDictionary(); });
    if (!previous)
        return {};
    return [previous](fnd::Object* helper, fnd::Selector, std::span<const fnd::Value>) {
        return helper ? fnd::Value(previous(*helper)) : fnd::Value();
    };
}

Implementation replaceKitBundle(Implementation imp, fnd::Selector selector)
{
    // The slot's function has no parameters, so the implementation gets a null receiver even
    // though the table lists an instance method.
    auto previous = hooks::kitBundle().replace([imp, selector] { return imp(nullptr, selector, {}).as<ResourceBundle>(); });
    if (!previous)
        return {};
    return [previous](fnd::Object*, fnd::Selector, std::span<const fnd::Value>) { return fnd::Value(previous()); };
}

// One replaceable method: the name it is addressed by and the function that installs an
// implementation in its slot.
struct HookSlotName {
    std::string_view className;
    std::string_view selector;
    bool classMethod;
    Implementation (*install)(Implementation imp, fnd::Selector selector);
};

// A new slot needs a row here before setImp can reach it. The lambdas capture nothing, so they
// convert to plain function pointers, and they fetch their slot only when installing.
const HookSlotName kHookSlotNames[] = {
    { "NSBundle", "bundleForClass:", true,
        [](Implementation imp, fnd::Selector s) { return replaceBundleLookup(hooks::bundleForClass(), std::move(imp), s); } },
    { "NSImage", "_findSystemImageNamed:", true, &replaceSystemImageLookup },
    { "NSColorPanel", "_bundleForClassPresentInAppKit:", true,
        [](Implementation imp, fnd::Selector s) {
            return replaceBundleLookup(hooks::colorPanelBundleForClass(), std::move(imp), s);
        } },
    { "NSNavFBENode", "_labelPatternColorForLabelIndex:", false, &replaceNodeLabelColour },
    { "NSNavNodePreviewHelper", "defaultValueFontAttribute", false,
        [](Implementation imp, fnd::Selector s) {
            return replacePreviewFontAttribute(hooks::previewValueFontAttribute(), std::move(imp), s);
        } },
    { "NSNavNodePreviewHelper", "defaultLabelFontAttribute", false,
        [](Implementation imp, fnd::Selector s) {
            return replacePreviewFontAttribute(hooks::previewLabelFontAttribute(), std::move(imp), s);
        } },
    { "NSApplication", "_kitBundle", false, &replaceKitBundle },
};

} // namespace

// Class name, selector and the kind of method must all match; asking for an instance method under
// a class method's name finds nothing.
Implementation setImp(Implementation imp, fnd::Selector selector, std::string_view className, bool classMethod)
{
    for (const HookSlotName& slot : kHookSlotNames) {
        if (slot.className != className || slot.selector != selector.name() || slot.classMethod != classMethod)
            continue;
        // Checked only after a match, so the log tells an empty implementation apart from an
        // unknown method.
        if (!imp) {
            fnd::log("setImp: refused an empty implementation for %s[%s %s]", classMethod ? "+" : "-", className,
                selector.name());
            return {};
        }
        return slot.install(std::move(imp), selector);
    }
    fnd::log("setImp: no replaceable method %s[%s %s]", classMethod ? "+" : "-", className, selector.name());
    return {};
}

} // namespace appkit
