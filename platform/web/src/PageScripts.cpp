// The page's `window` and `document`: a few native functions, captured by a
// bootstrap script that builds the objects pages use and then removes the
// natives from the global object.

#include "web/detail/DOMTree.hpp"
#include "web/detail/HeadlessWebView.hpp"

#include <string>
#include <vector>

namespace web::detail {

namespace {

// Gives a script context the `window`, `location`, `document` and timer functions that pages use,
// with natives that act on the HeadlessWebView. installPageBindings registers each native as a
// global under this prefix, then runs one script that gathers them into an object, deletes the
// globals and hands the object to the bootstrap, whose closures keep it reachable. Elements cross
// the boundary as node indexes, which elementAt checks again on each use; timers cross as ids,
// while their callbacks stay on the script side. The natives reach the view through the shared
// PageLink and return undefined when its view is null.
constexpr std::string_view kPageNativePrefix = "__lumPageNative_";

// The bootstrap: `n` holds the natives, `g` is the global object.
constexpr std::string_view kPageBootstrap = R"JS(
(function (g, n) {
  g.window = g;
  g.self = g;
  g.alert = function (message) { n.alert(message === undefined ? '' : String(message)); };
  g.open = function (url, name) {
    n.open(url === undefined ? '' : String(url), name === undefined ? '' : String(name));
    return null;
  };
  g.resizeTo = function (width, height) { n.resizeTo(Number(width), Number(height)); };
  var timers = {};
  g.setTimeout = function (callback, delay) {
    var extra = Array.prototype.slice.call(arguments, 2);
    var id = n.addTimer(Number(delay) || 0);
    if (!id)
      return 0;
    timers[id] = function () {
      if (typeof callback === 'function')
        callback.apply(g, extra);
      else
        (0, eval)(String(callback));
    };
    return id;
  };
  g.clearTimeout = function (id) {
    if (timers[id]) {
      delete timers[id];
      n.removeTimer(Number(id));
    }
  };
  n.setTimerRunner(function (id) {
    var run = timers[id];
    delete timers[id];
    if (run)
      run();
  });
  var location = {};
  Object.defineProperty(location, 'href', {
    get: function () { return n.href(); },
    set: function (value) { n.navigate(String(value)); },
    enumerable: true
  });
  location.assign = function (value) { n.navigate(String(value)); };
  location.replace = location.assign;
  location.reload = function () { n.navigate(n.href()); };
  location.toString = function () { return n.href(); };
  Object.defineProperty(g, 'location', {
    get: function () { return location; },
    set: function (value) { n.navigate(String(value)); }
  });
  var elements = {};
  function element(index) {
    if (elements[index])
      return elements[index];
    var e = {};
    Object.defineProperty(e, 'textContent', {
      get: function () { return n.text(index); },
      set: function (value) { n.setText(index, value === null || value === undefined ? '' : String(value)); }
    });
    Object.defineProperty(e, 'id', { get: function () { return n.attribute(index, 'id') || ''; } });
    Object.defineProperty(e, 'tagName', { get: function () { return n.tag(index).toUpperCase(); } });
    e.getAttribute = function (name) { return n.attribute(index, String(name)); };
    elements[index] = e;
    return e;
  }
  var document = {};
  document.getElementById = function (id) {
    var index = n.elementById(String(id));
    return index === null || index === undefined ? null : element(index);
  };
  Object.defineProperty(document, 'cookie', {
    get: function () { return n.cookie(); },
    set: function (value) { n.setCookie(String(value)); }
  });
  Object.defineProperty(document, 'title', { get: function () { return n.title(); } });
  Object.defineProperty(document, 'location', {
    get: function () { return location; },
    set: function (value) { n.navigate(String(value)); }
  });
  g.document = document;
})
)JS";

// A missing or nil argument reads as the empty string, so the natives need no argument count
// checks of their own. For example, open called with one argument gets an empty name.
fnd::String argumentText(std::span<const fnd::Value> arguments, size_t index)
{
    return index < arguments.size() && !arguments[index].isNil() ? arguments[index].stringValue()
                                                                 : fnd::String();
}

// A missing or non-numeric argument reads as 0.0; text is not parsed here, because the bootstrap
// has already applied Number() where a page may pass text.
double argumentNumber(std::span<const fnd::Value> arguments, size_t index)
{
    return index < arguments.size() && arguments[index].isNumber() ? arguments[index].doubleValue()
                                                                   : 0.0;
}

// The element at a tree index handed out by elementById, if it is one.
const DOMDocument::Tree::Node* elementAt(
    HeadlessWebView& view, std::span<const fnd::Value> arguments)
{
    // The index is looked up in the document the view holds now, not in the one it held when the
    // index was handed out.
    auto document = view.document();
    if (!document || arguments.empty() || !arguments[0].isNumber())
        return nullptr;
    double index = arguments[0].doubleValue();
    const auto& nodes = document->tree().nodes;
    // Written as !(index >= 0) so that NaN is rejected together with negative numbers, before the
    // cast to size_t. With 5 nodes, 4 passes and 5 is refused; a fraction such as 2.7 is cut to 2.
    // Nodes that are not elements are refused too.
    if (!(index >= 0) || index >= double(nodes.size()) || !nodes[size_t(index)].isElement)
        return nullptr;
    // The pointer leads into the tree's node vector, so callers test it or read from it at once
    // and do not store it.
    return &nodes[size_t(index)];
}

} // namespace

// Must run before page scripts do, since they find `document`, `location` and the timers only once
// the bootstrap has finished. The link is captured by each native, so it lives as long as the
// function objects in the context.
void installPageBindings(ScriptContext& context, const std::shared_ptr<PageLink>& link)
{
    using Native = std::function<fnd::Value(HeadlessWebView&, std::span<const fnd::Value>)>;
    // Each name serves twice: as the suffix of the temporary global and as the property the
    // bootstrap calls on `n`. Renaming an entry therefore means changing the bootstrap as well.
    const std::vector<std::pair<std::string, Native>> natives = {
        { "alert",
            [](HeadlessWebView& view, std::span<const fnd::Value> a) {
                view.scriptAlert(argumentText(a, 0));
                return fnd::Value();
            } },
        { "open",
            [](HeadlessWebView& view, std::span<const fnd::Value> a) {
                view.scriptOpen(argumentText(a, 0), argumentText(a, 1));
                return fnd::Value();
            } },
        { "resizeTo",
            [](HeadlessWebView& view, std::span<const fnd::Value> a) {
                view.scriptResizeTo(argumentNumber(a, 0), argumentNumber(a, 1));
                return fnd::Value();
            } },
        { "addTimer",
            [](HeadlessWebView& view, std::span<const fnd::Value> a) {
                // The id goes back to the bootstrap, which files the callback under it. An id of 0
                // means no timer: setTimeout then returns 0 and stores nothing.
                return fnd::Value(view.scriptAddTimer(argumentNumber(a, 0)));
            } },
        { "removeTimer",
            [](HeadlessWebView& view, std::span<const fnd::Value> a) {
                // Reached from clearTimeout only while the bootstrap still holds a callback for
                // the id, so an id that has fired or been cleared is not passed on again.
                view.scriptRemoveTimer(int64_t(argumentNumber(a, 0)));
                return fnd::Value();
            } },
        { "setTimerRunner",
            [](HeadlessWebView& view, std::span<const fnd::Value> a) {
                // The bootstrap passes its runner function, which toNative turns into a
                // WebScriptObject. Called with a timer id, the runner deletes the entry before
                // running the callback, so a timer fires at most once.
                if (!a.empty())
                    if (auto runner = a[0].as<WebScriptObject>())
                        view.scriptSetTimerRunner(runner);
                return fnd::Value();
            } },
        { "href",
            [](HeadlessWebView& view, std::span<const fnd::Value>) {
                return fnd::Value(view.pageURLString());
            } },
        { "navigate",
            [](HeadlessWebView& view, std::span<const fnd::Value> a) {
                view.scriptNavigate(argumentText(a, 0));
                return fnd::Value();
            } },
        { "elementById",
            [](HeadlessWebView& view, std::span<const fnd::Value> a) {
                auto document = view.document();
                auto element
                    = document ? document->getElementById(argumentText(a, 0).utf8()) : nullptr;
                // Index 0 is a valid answer, which is why a miss is null and why the bootstrap
                // compares with null and undefined rather than testing for a falsy value.
                return element ? fnd::Value(double(element->index())) : fnd::Value::null();
            } },
        { "text",
            [](HeadlessWebView& view, std::span<const fnd::Value> a) {
                if (!elementAt(view, a))
                    return fnd::Value();
                // A DOMElement is made for this one call. The identity pages see comes from the
                // bootstrap's `elements` cache, which returns the same script object for the same
                // index.
                return fnd::Value(fnd::make<DOMElement>(view.document(), size_t(a[0].doubleValue()))
                                      ->textContent());
            } },
        { "setText",
            [](HeadlessWebView& view, std::span<const fnd::Value> a) {
                if (elementAt(view, a))
                    fnd::make<DOMElement>(view.document(), size_t(a[0].doubleValue()))
                        ->setTextContent(argumentText(a, 1));
                return fnd::Value();
            } },
        { "attribute",
            [](HeadlessWebView& view, std::span<const fnd::Value> a) {
                if (!elementAt(view, a))
                    return fnd::Value::null();
                auto value = fnd::make<DOMElement>(view.document(), size_t(a[0].doubleValue()))
                                 ->getAttribute(argumentText(a, 1).utf8());
                // An absent attribute is null, which getAttribute passes on to the page, while the
                // `id` getter turns it into an empty string.
                return value ? fnd::Value(*value) : fnd::Value::null();
            } },
        { "tag",
            [](HeadlessWebView& view, std::span<const fnd::Value> a) {
                const DOMDocument::Tree::Node* node = elementAt(view, a);
                // Falls back to an empty string because the tagName getter calls toUpperCase() on
                // the result, which would throw on undefined.
                return node ? fnd::Value(fnd::String(node->name)) : fnd::Value(fnd::String());
            } },
        { "cookie",
            [](HeadlessWebView& view, std::span<const fnd::Value>) {
                return fnd::Value(view.scriptCookie());
            } },
        { "setCookie",
            [](HeadlessWebView& view, std::span<const fnd::Value> a) {
                view.scriptSetCookie(argumentText(a, 0));
                return fnd::Value();
            } },
        { "title",
            [](HeadlessWebView& view, std::span<const fnd::Value>) {
                auto document = view.document();
                return fnd::Value(document ? document->title() : fnd::String());
            } },
    };

    // The natives go in as globals, are gathered into one object handed to
    // the bootstrap, and are deleted again, so pages see only the bootstrap's objects.
    std::string gather = "this.__lumPageNatives = {";
    // Built alongside `gather`. For alert the two pieces are `alert: __lumPageNative_alert, ` and
    // `delete this.__lumPageNative_alert; `; the trailing comma left in the object literal is
    // valid script.
    std::string cleanup;
    for (const auto& [name, native] : natives) {
        std::string global = std::string(kPageNativePrefix) + name;
        // The function object outlives this loop and the `natives` vector, so the lambda captures
        // its own copy of the body.
        Native body = native;
        context.setGlobalFunction(global, [link, body](std::span<const fnd::Value> arguments) {
            // Read on each call rather than captured, so clearing the link's view turns every
            // native into one that returns undefined.
            HeadlessWebView* view = link->view;
            if (!view)
                return fnd::Value();
            // Holds the view until the body returns, in case the call leads to its last other
            // reference being dropped.
            fnd::Ref<WebView> keep = fnd::Ref<WebView>::retain(view);
            return body(*view, arguments);
        });
        gather += name + ": " + global + ", ";
        cleanup += "delete this." + global + "; ";
    }
    gather += "};\n";
    // Order matters: the natives must be gathered before their globals are deleted, and the
    // bootstrap needs the gathered object before that is deleted in turn. The semicolon ending the
    // cleanup keeps the bootstrap's opening parenthesis from being read as a call on the
    // expression before it.
    std::string script = gather + cleanup + std::string(kPageBootstrap)
        + "(this, __lumPageNatives);\ndelete this.__lumPageNatives;\n";
    // No error pointer is passed, so a failure in the bootstrap shows up only in the log.
    context.evaluateScript(fnd::String(script));
}

} // namespace web::detail
