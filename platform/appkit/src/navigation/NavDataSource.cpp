// NavDataSource: listings, sorting, modes and their delegates, selection.

#include "appkit/NavDataSource.hpp"

#include "appkit/NavView.hpp"
#include "appkit/NavViews.hpp"

#include <algorithm>

// Supplies the navigation lists with rows: it lists a node's children, filters and sorts them, and
// caches the result under the node's path. Each supported mode gets its own delegate, made on
// first use and kept, and a new root, search text or sort order reaches the views by reloading
// these delegates. Selection runs the other way, from a delegate into the shared selection and on
// to the navigation view.
APPKIT_DEFINE_CLASS(appkit::NavFileListDelegate, "_NSNavFileListDelegate", nullptr)
APPKIT_DEFINE_CLASS(appkit::NavDataSource, "NSNavDataSource", nullptr)

namespace appkit {
namespace {
std::string keyOf(const NavNode* node) { return node ? node->path().str() : std::string(); }
} // namespace

NavDataSource::~NavDataSource()
{
    // A delegate may still be referenced elsewhere, so its pointer back to this object is cleared
    // before the object goes.
    for (auto& [mode, delegate] : delegates_)
        delegate->setDataSource(nullptr);
}

fnd::Ref<NavDataSource> NavDataSource::create(NavView* view)
{
    auto source = ClassPosing::allocate<NavDataSource>();
    if (!source || !source->initWithNavView(view))
        return nullptr;
    return source;
}

bool NavDataSource::initWithNavView(NavView* view)
{
    navView_ = view;
    return true;
}

void NavDataSource::setFileListMode(long mode)
{
    mode_ = mode;
    // The last mode other than kNavNaughtMode is remembered, so passing through that mode does not
    // lose it.
    if (mode != kNavNaughtMode)
        lastNonNaught_ = mode;
    if (NavFileListDelegate* delegate = delegateForMode(mode))
        delegate->reloadData();
}

const fnd::ClassInfo* NavDataSource::delegateClassForMode(long mode) const
{
    switch (mode) {
    case kNavBrowserMode:
        return &NavBrowserDelegate::staticClass();
    case kNavOutlineMode:
        return &NavOutlineDelegate::staticClass();
    case kNavIconMode:
        return &NavIconViewDelegate::staticClass();
    default:
        return nullptr;
    }
}

NavFileListDelegate* NavDataSource::delegateForMode(long mode)
{
    auto found = delegates_.find(mode);
    if (found != delegates_.end())
        return found->second.get();
    const fnd::ClassInfo* cls = delegateClassForMode(mode);
    auto delegate = cls ? fnd::dynamicRefCast<NavFileListDelegate>(ClassPosing::allocate(*cls)) : nullptr;
    // A failure is not stored, so a later call for the same mode tries again.
    if (!delegate)
        return nullptr;
    delegate->setDataSource(this);
    delegates_[mode] = delegate;
    return delegate.get();
}

void NavDataSource::setRootNode(fnd::Ref<NavNode> node)
{
    root_ = std::move(node);
    // The cached lists and the selection belong to the old root. Both must go before the delegates
    // reload, because reloading asks for children at once.
    flushAllCachedChildren();
    selection_.clear();
    for (auto& [mode, delegate] : delegates_)
        delegate->reloadData();
}

// Null stands for the root. The result refers into the cache, so don't hold it across a flush or a
// reload of that node; copy the nodes that must last longer.
const NavNodeList& NavDataSource::childrenOfNode(const NavNode* node)
{
    if (!node)
        node = root_.get();
    const std::string key = keyOf(node);
    auto found = children_.find(key);
    if (found != children_.end())
        return found->second;
    NavNodeList list = node ? node->listChildren() : NavNodeList();
    ++listings_;
    filterNodeList(list, node);
    sortNodeList(list);
    return children_[key] = std::move(list);
}

void NavDataSource::filterNodeList(NavNodeList& list, const NavNode*)
{
    if (!showsInvisible_)
        std::erase_if(list, [](const fnd::Ref<NavNode>& node) { return node->isInvisible(); });
    // Keeps names that contain the search text in either case, so "rep" keeps "Report.txt".
    // Directories are tested like files.
    if (!searchText_.isEmpty())
        std::erase_if(list, [this](const fnd::Ref<NavNode>& node) {
            return !node->displayName().rangeOf(searchText_, fnd::CompareOptions::CaseInsensitive).found();
        });
}

void NavDataSource::setSearchText(const fnd::String& text)
{
    searchText_ = text;
    // Filtering has removed nodes from the cached lists, so a new search needs fresh listings;
    // filtering the old ones again could not bring nodes back.
    flushAllCachedChildren();
    selection_.clear();
    for (auto& [mode, delegate] : delegates_)
        delegate->reloadData();
}

void NavDataSource::setSortProperty(const fnd::String& property, bool ascending)
{
    sortProperty_ = property;
    ascending_ = ascending;
    // A new order needs no new listing: the cached lists hold the right nodes and are sorted in
    // place.
    for (auto& [key, list] : children_)
        sortNodeList(list);
    for (auto& [mode, delegate] : delegates_)
        delegate->reloadData();
}

void NavDataSource::sortNodeList(NavNodeList& list) const
{
    const std::string_view property = sortProperty_.utf8();
    auto byName = [](const NavNode& a, const NavNode& b) {
        return a.displayName().compare(b.displayName(), fnd::CompareOptions::CaseInsensitive | fnd::CompareOptions::Numeric)
            == fnd::ComparisonResult::Ascending;
    };
    // Nodes with equal dates or sizes fall through to the path comparison, as does an unknown
    // property. Name and kind both order by name, with digits compared as numbers, so "file2"
    // comes before "file10".
    auto less = [&](const fnd::Ref<NavNode>& a, const fnd::Ref<NavNode>& b) {
        if (property == kNavModificationDateProperty && a->modificationDate() != b->modificationDate())
            return a->modificationDate() < b->modificationDate();
        if (property == kNavCreationDateProperty && a->creationDate() != b->creationDate())
            return a->creationDate() < b->creationDate();
        if (property == kNavPhysicalSizeProperty && a->size() != b->size())
            return a->size() < b->size();
        if (property != kNavDisplayNameProperty && property != kNavKindProperty)
            return a->path().utf8() < b->path().utf8(); // equal keys: a stable, total order
        return byName(*a, *b);
    };
    // Descending order swaps the arguments instead of negating the result. A negated test would
    // put equal nodes before each other, which std::stable_sort does not allow.
    if (ascending_)
        std::stable_sort(list.begin(), list.end(), less);
    else
        std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return less(b, a); });
}

void NavDataSource::prepareForReloadChildrenForNode(const NavNode*) { }

void NavDataSource::reloadChildrenForNode(const NavNode* node)
{
    // Only this node's list is dropped, with null again meaning the root; lists cached for its
    // subfolders stay.
    children_.erase(keyOf(node ? node : root_.get()));
    std::erase_if(selection_, [](const fnd::Ref<NavNode>& selected) { return !selected->exists(); });
    for (auto& [mode, delegate] : delegates_)
        delegate->reloadData();
}

void NavDataSource::concludeReloadChildrenForNode(const NavNode*) { }

NavNodeList NavDataSource::selectedFileNodes() const
{
    NavNodeList files;
    for (const auto& node : selection_)
        if (!node->isDirectory())
            files.push_back(node);
    return files;
}

void NavDataSource::setSelectedNodes(NavNodeList nodes)
{
    selection_ = std::move(nodes);
    handleDelegateChangedSelection();
}

void NavDataSource::handleDelegateChangedSelection()
{
    if (navView_)
        navView_->selectionChanged();
}

void NavDataSource::openNode(NavNode& node)
{
    // Changing the directory replaces the root and flushes the cached lists, which may hold the
    // last reference to this node, so one is kept until the end.
    fnd::Ref<NavNode> keep = fnd::Ref<NavNode>::retain(&node);
    if (node.isDirectory()) {
        if (navView_)
            navView_->setDirectoryNode(keep);
        else
            setRootNode(keep);
        return;
    }
    if (navView_)
        navView_->nodeChosen(node);
}

} // namespace appkit
