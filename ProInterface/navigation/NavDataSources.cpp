// The restyled navigation data source and the browser-kit classes.

#include "ProInterface/navigation/NavDataSources.hpp"

#include "appkit/Menu.hpp"
#include "appkit/NavView.hpp"
#include "fnd/Array.hpp"
#include "fnd/Log.hpp"

#include <algorithm>

// Picks the list delegate for each mode, narrows node lists with an optional host filter, and
// tells observers about reloads and selection changes. Listing, reload and selection calls run the
// inherited method first and only then reach the filter or, through notify, the observers. Adding,
// removing and notifying share one observer table, and a nesting counter keeps its indexes valid
// while observers are being called. On the view side, the browser hands menus and double clicks to
// its delegate, which passes them on, with row drags, to the host's delegate when one is set.
APPKIT_DEFINE_CLASS(tenebrel::NSProNavDataSource, "NSProNavDataSource", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProBKNavDataSource, "NSProBKNavDataSource", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProBKNavBrowserDelegate, "NSProBKNavBrowserDelegate", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProBKNavBrowser, "NSProBKNavBrowser", nullptr)

namespace tenebrel {

// Data source.

const fnd::ClassInfo* NSProNavDataSource::delegateClassForMode(long mode) const
{
    switch (mode) {
    case appkit::kNavBrowserMode:
        return &NSProNavBrowserDelegate::staticClass();
    case appkit::kNavOutlineMode:
        return &NSProNavOutlineDelegate::staticClass();
    case appkit::kNavIconMode:
        return &NSProNavIconViewDelegate::staticClass();
    default:
        // A mode without a restyled delegate keeps the platform's choice.
        return NavDataSource::delegateClassForMode(mode);
    }
}

void NSProNavDataSource::setFileListMode(long mode)
{
    if (mode == appkit::kNavNaughtMode) {
        // Mode 4 is never passed on: the last other mode, or the browser when there was none.
        const long last = lastNonNaughtFileListMode();
        // The range check also covers a remembered value that is no list mode: 0 lies below the
        // browser's 1, so the browser mode is used.
        mode = last >= appkit::kNavBrowserMode && last <= appkit::kNavIconMode ? last : appkit::kNavBrowserMode;
    }
    NavDataSource::setFileListMode(mode);
}

// Browser-kit data source.

fnd::Ref<NSProBKNavDataSource> NSProBKNavDataSource::create()
{
    auto source = appkit::ClassPosing::allocate<NSProBKNavDataSource>();
    // A failed allocation and a refused initialiser both give null, so callers must test the
    // result.
    if (!source || !source->initWithNavView(nullptr))
        return nullptr;
    return source;
}

void NSProBKNavDataSource::addBrowserKitDelegate(fnd::Object* observer)
{
    // Null and duplicates are ignored, so an observer is told once per notification and a single
    // removal undoes repeated adds.
    if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void NSProBKNavDataSource::removeBrowserKitDelegate(fnd::Object* observer)
{
    auto found = std::find(observers_.begin(), observers_.end(), observer);
    // The null test matters during a notification, when a search for null could find a slot that
    // an earlier removal cleared.
    if (found == observers_.end() || !observer)
        return;
    // Erasing here would shift the entries under the running loop: with entry 1 erased while i is
    // 1, the old entry 2 moves to 1 and is skipped.
    if (notifying_)
        *found = nullptr; // compacted when the notification ends
    else
        observers_.erase(found);
}

size_t NSProBKNavDataSource::browserKitDelegateCount() const
{
    // Slots cleared during a notification are still in the table and must not be counted.
    return size_t(std::count_if(observers_.begin(), observers_.end(), [](fnd::Object* o) { return o != nullptr; }));
}

template<class Send>
void NSProBKNavDataSource::notify(std::string_view selector, Send send)
{
    const fnd::Selector asked(selector);
    // A counter rather than a flag, because an observer may set off another notification from
    // inside its callback.
    ++notifying_;
    // By index over the live table: an observer removed meanwhile is skipped,
    // one added meanwhile waits for the next notification.
    const size_t count = observers_.size();
    for (size_t i = 0; i < count; ++i) {
        // Read from the table at each step: a callback may add an observer and so reallocate the
        // vector.
        fnd::Object* observer = observers_[i];
        if (observer && observer->respondsToSelector(asked))
            send(*observer, asked);
    }
    // Only the outermost notification compacts. With two nested ones the counter goes 2, 1, 0, and
    // the inner end leaves the outer loop's indexes alone.
    if (--notifying_ == 0)
        std::erase(observers_, nullptr);
}

void NSProBKNavDataSource::setBrowserKitFilter(fnd::Ref<fnd::Object> filter)
{
    if (filter == filter_)
        return;
    // Null passes this test and takes the current filter away.
    if (filter && !dynamic_cast<NSProBKNavDataSourceFilter*>(filter.get())) {
        fnd::log("NSProBKNavDataSource: %s is no node list filter; the filter stays as it was", filter->objectClass().name());
        return;
    }
    prepareForReloadChildrenForNode(nullptr);
    filter_ = std::move(filter); // the old filter goes only once the reload is prepared
    // The cached children were listed under the old filter, so they go before the reload. The
    // reload is this class's own override, so observers hear of a filter change as a reload of the
    // root.
    flushAllCachedChildren();
    reloadChildrenForNode(nullptr);
    concludeReloadChildrenForNode(nullptr);
}

const fnd::ClassInfo* NSProBKNavDataSource::delegateClassForMode(long mode) const
{
    if (mode == appkit::kNavBrowserMode)
        return &NSProBKNavBrowserDelegate::staticClass();
    return NSProNavDataSource::delegateClassForMode(mode);
}

void NSProBKNavDataSource::filterNodeList(appkit::NavNodeList& list, const appkit::NavNode* parent)
{
    NSProNavDataSource::filterNodeList(list, parent);
    // The extra reference keeps the filter alive if its own callback sets another one.
    fnd::Ref<fnd::Object> keep = filter_;
    if (auto* filter = dynamic_cast<NSProBKNavDataSourceFilter*>(keep.get()))
        filter->filterNodeList(list);
}

void NSProBKNavDataSource::reloadChildrenForNode(const appkit::NavNode* node)
{
    NSProNavDataSource::reloadChildrenForNode(node);
    const fnd::Value argument = node ? fnd::Value::retain(node) : fnd::Value();
    notify(kReloadChildrenForNodeSelector, [&](fnd::Object& observer, fnd::Selector selector) {
        const fnd::Value args[] = { argument };
        observer.perform(selector, args);
    });
}

void NSProBKNavDataSource::handleDelegateChangedSelection()
{
    NSProNavDataSource::handleDelegateChangedSelection();
    auto nodes = fnd::Array::createMutable();
    for (const auto& node : selectedNodesIncludingDirectories())
        nodes->addObject(fnd::Value::retain(node.get()));
    // Built once, so all observers of this notification receive the same array.
    const fnd::Value argument { nodes };
    notify(kSetSelectedItemsInternalSelector, [&](fnd::Object& observer, fnd::Selector selector) {
        const fnd::Value args[] = { argument };
        observer.perform(selector, args);
    });
}

// Browser-kit browser delegate and browser.

bool NSProBKNavBrowserDelegate::writeRowsWithIndexes(NSProBKNavBrowser& browser, const fnd::IndexSet& rows, long column,
    appkit::Pasteboard& pasteboard)
{
    // Without a host delegate the answer is false and the pasteboard is left untouched.
    return browserKitDelegate_ && browserKitDelegate_->browserWriteRowsWithIndexes(browser, rows, column, pasteboard);
}

fnd::Ref<appkit::Menu> NSProBKNavBrowserDelegate::menuForEvent(NSProBKNavBrowser& browser, appkit::Event& event, appkit::Cell* cell)
{
    return browserKitDelegate_ ? browserKitDelegate_->browserMenuForEvent(browser, event, cell) : nullptr;
}

void NSProBKNavBrowserDelegate::doubleClicked(NSProBKNavBrowser& browser, appkit::Event& event, appkit::Cell* cell)
{
    if (browserKitDelegate_)
        browserKitDelegate_->browserDoubleClicked(browser, event, cell);
}

void NSProBKNavBrowserDelegate::browserDoubleAction(fnd::Object*) { }

fnd::Ref<appkit::Menu> NSProBKNavBrowser::menuForEvent(appkit::Event& event, appkit::Cell* cell)
{
    // A delegate of another class gives no menu.
    auto* delegate = dynamic_cast<NSProBKNavBrowserDelegate*>(this->delegate());
    return delegate ? delegate->menuForEvent(*this, event, cell) : nullptr;
}

void NSProBKNavBrowser::doubleClicked(appkit::Event& event, appkit::Cell* cell)
{
    // Keeps the browser alive until the handler returns, since host code may drop its last owner
    // on a double click.
    fnd::Ref<NSProBKNavBrowser> keep = fnd::Ref<NSProBKNavBrowser>::retain(this);
    if (auto* delegate = dynamic_cast<NSProBKNavBrowserDelegate*>(this->delegate()))
        delegate->doubleClicked(*this, event, cell);
}

} // namespace tenebrel
