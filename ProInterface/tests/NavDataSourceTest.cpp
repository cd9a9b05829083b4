// The restyled data source and the browser-kit classes: the list modes,
// the filter (set twice, reloads once), observers (skipped when they answer
// nothing, safe to remove while notified), and a browser-kit browser's
// double click, which reaches its delegate once and never runs the
// platform's double action.

#include "ProInterface/navigation/NavDataSources.hpp"
#include "ProInterface/tests/NavPanelFixture.hpp"

#include "appkit/Window.hpp"
#include "fnd/Array.hpp"
#include "platform/appkit/testing/EventScript.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

namespace navdatasource {

// An observer answering both optional methods; it may remove another observer when told of a reload.
class Observer : public fnd::Object {
    APPKIT_CLASS(Observer, fnd::Object)
    int reloads = 0;
    // One entry for each notification, holding the number of nodes it carried, so both how often
    // and how many can be checked.
    std::vector<size_t> selections;
    // Both pointers are bare and set by the test. The removal happens only when both are set, so
    // an observer left at the defaults just counts.
    tenebrel::NSProBKNavDataSource* source = nullptr;
    fnd::Object* removeOnReload = nullptr;
};

// Registers the methods under their selector names, which is how the data source can ask an object
// whether it answers them. A class registered without such a function, like Silent, answers
// neither.
void setUpObserver(fnd::ClassBuilder<Observer>& c)
{
    c.method("reloadChildrenForNode:", [](Observer& o, std::span<const fnd::Value>) {
        ++o.reloads;
        // Runs in the middle of the data source's own round of notifications, so the observer list
        // changes while it is being walked.
        if (o.source && o.removeOnReload)
            o.source->removeBrowserKitDelegate(o.removeOnReload);
        return fnd::Value();
    });
    c.method("setSelectedItemsInternal:", [](Observer& o, std::span<const fnd::Value> args) {
        // A missing argument or one that is no array is recorded as a selection of 0 rather than
        // failing here.
        auto nodes = args.empty() ? nullptr : fnd::dynamicRefCast<fnd::Array>(args[0].object());
        o.selections.push_back(nodes ? nodes->count() : 0);
        return fnd::Value();
    });
}

// An observer answering neither.
class Silent : public fnd::Object {
    APPKIT_CLASS(Silent, fnd::Object)
};

// Keeps the names that start with "keep".
class KeepFilter : public fnd::Object, public tenebrel::NSProBKNavDataSourceFilter {
    APPKIT_CLASS(KeepFilter, fnd::Object)
    int calls = 0;
    // Edits the list in place: what is erased is gone from the children the data source then
    // shows. The call count reveals whether the filtered list is kept or filtered again.
    void filterNodeList(appkit::NavNodeList& children) override
    {
        ++calls;
        std::erase_if(children, [](const auto& node) { return !node->displayName().utf8().starts_with("keep"); });
    }
};

} // namespace navdatasource

// The third argument is the set-up function. Only Observer has one; Silent and KeepFilter pass
// nullptr and add no methods by selector.
APPKIT_DEFINE_CLASS(navdatasource::Observer, "NavDataSourceObserver", navdatasource::setUpObserver)
APPKIT_DEFINE_CLASS(navdatasource::Silent, "NavDataSourceSilent", nullptr)
APPKIT_DEFINE_CLASS(navdatasource::KeepFilter, "NavDataSourceKeepFilter", nullptr)

namespace navdatasource {
namespace {

using tenebrel::NSProBKNavDataSource;

// The host's browser-kit delegate: counts what it is sent.
struct HostDelegate final : tenebrel::NSProBKNavBrowserKitDelegate {
    int doubleClicks = 0, menus = 0;
    std::string lastCell;
    bool browserWriteRowsWithIndexes(tenebrel::NSProBKNavBrowser&, const fnd::IndexSet&, long, appkit::Pasteboard&) override
    {
        return false;
    }
    fnd::Ref<appkit::Menu> browserMenuForEvent(tenebrel::NSProBKNavBrowser&, appkit::Event&, appkit::Cell*) override
    {
        ++menus;
        return nullptr;
    }
    void browserDoubleClicked(tenebrel::NSProBKNavBrowser&, appkit::Event&, appkit::Cell* cell) override
    {
        ++doubleClicks;
        // A null cell is recorded as "nil", which keeps it apart from a cell whose text is empty.
        lastCell = cell ? cell->stringValue().str() : "nil";
    }
};

class NavDataSourceTest : public ::testing::Test {
protected:
    // Four entries, three of which start with "keep": a filtered list has 3 nodes and an
    // unfiltered one 4.
    NavDataSourceTest() : folder_("sources")
    {
        folder_.file("keep-1.txt");
        folder_.file("keep-2.txt");
        folder_.file("drop.txt");
        folder_.folder("keep-folder");
        source_ = NSProBKNavDataSource::create();
        source_->setRootNode(appkit::NavNode::nodeWithPath(folder_.string()));
    }
    // Declared first, so the panel classes are installed before the data source is created and
    // stay so until it is gone.
    tenebreltest::InstalledSavePanel installed_;
    tenebreltest::FixtureFolder folder_;
    fnd::Ref<NSProBKNavDataSource> source_;
};

TEST_F(NavDataSourceTest, ModeFourStandsForTheLastOtherMode)
{
    auto source = appkit::ClassPosing::allocate<tenebrel::NSProNavDataSource>();
    // Works without a navigation view; this test asks only for modes and delegate classes.
    source->initWithNavView(nullptr);
    // Mode 4 is not stored as itself. On a fresh source it reads back as the browser mode; after
    // icon mode it reads back as icon mode.
    source->setFileListMode(appkit::kNavNaughtMode);
    EXPECT_EQ(source->fileListMode(), appkit::kNavBrowserMode) << "no earlier mode other than 4";
    source->setFileListMode(appkit::kNavIconMode);
    source->setFileListMode(appkit::kNavNaughtMode);
    EXPECT_EQ(source->fileListMode(), appkit::kNavIconMode);
    struct Case {
        long mode;
        const char* delegate;
    };
    // Modes 1 to 3 each have a delegate class and 5 has none, which is answered with a null class.
    for (const Case c : { Case { 1, "NSProNavBrowserDelegate" }, Case { 2, "NSProNavOutlineDelegate" }, Case { 3, "NSProNavIconViewDelegate" } })
        EXPECT_EQ(source->delegateClassForMode(c.mode)->name(), c.delegate);
    EXPECT_EQ(source->delegateClassForMode(5), nullptr);
    // The browser-kit source replaces the browser's delegate class and keeps the restyled outline
    // delegate of its base.
    EXPECT_EQ(source_->delegateClassForMode(1)->name(), "NSProBKNavBrowserDelegate");
    EXPECT_EQ(source_->delegateClassForMode(2)->name(), "NSProNavOutlineDelegate");
}

TEST_F(NavDataSourceTest, SettingTheSameFilterTwiceReloadsOnce)
{
    auto observer = fnd::make<Observer>();
    source_->addBrowserKitDelegate(observer.get());
    // Lists the folder once before the filter is set, so the shorter list below also proves that
    // setting a filter discards children already listed.
    EXPECT_EQ(source_->childrenOfNode(nullptr).size(), 4u);
    auto filter = fnd::make<KeepFilter>();
    source_->setBrowserKitFilter(filter);
    // The filter is already in place, so this call has nothing to change and the reload count
    // stays at 1.
    source_->setBrowserKitFilter(filter);
    EXPECT_EQ(observer->reloads, 1);
    const appkit::NavNodeList& kept = source_->childrenOfNode(nullptr);
    ASSERT_EQ(kept.size(), 3u);
    for (const auto& node : kept)
        EXPECT_TRUE(node->displayName().utf8().starts_with("keep"));
    // One call although the filter was set twice and the children read afterwards: the filtered
    // list is kept until the next reload.
    EXPECT_EQ(filter->calls, 1);
    // Clearing the filter is a change too and reloads. All 4 entries return, including "drop.txt",
    // so the folder is listed anew and not taken from the filtered list.
    source_->setBrowserKitFilter(nullptr);
    EXPECT_EQ(observer->reloads, 2);
    EXPECT_EQ(source_->childrenOfNode(nullptr).size(), 4u);
    // An object that is no filter is refused.
    lumtest::LogCapture log;
    // Silent is an object but lacks the filter interface. The refusal is logged and the current
    // filter stays null.
    source_->setBrowserKitFilter(fnd::make<Silent>());
    EXPECT_EQ(source_->browserKitFilter(), nullptr);
    EXPECT_EQ(log.count("is no node list filter"), 1u);
    // The observer was added as a bare pointer, so it is taken off before its Ref goes out of
    // scope.
    source_->removeBrowserKitDelegate(observer.get());
}

TEST_F(NavDataSourceTest, ObserversThatAnswerNothingAreSkippedSilently)
{
    auto silent = fnd::make<Silent>();
    auto observer = fnd::make<Observer>();
    // Silent goes first in the list, so the observer after it is reached only if the source
    // carries on past an object that answers nothing.
    source_->addBrowserKitDelegate(silent.get());
    source_->addBrowserKitDelegate(observer.get());
    source_->addBrowserKitDelegate(observer.get()); // once only
    EXPECT_EQ(source_->browserKitDelegateCount(), 2u);
    lumtest::LogCapture log;
    source_->reloadChildrenForNode(nullptr);
    // Takes the first two of the four children, enough to tell the selection's size from the
    // folder's.
    appkit::NavNodeList selection(source_->childrenOfNode(nullptr).begin(), source_->childrenOfNode(nullptr).begin() + 2);
    source_->setSelectedNodes(selection);
    EXPECT_EQ(observer->reloads, 1);
    EXPECT_EQ(observer->selections, (std::vector<size_t> { 2 }));
    // Skipping Silent leaves no line in the log: not answering an optional method is an ordinary
    // case.
    EXPECT_TRUE(log.lines().empty());
    source_->removeBrowserKitDelegate(silent.get());
    source_->removeBrowserKitDelegate(observer.get());
    EXPECT_EQ(source_->browserKitDelegateCount(), 0u);
}

TEST_F(NavDataSourceTest, AnObserverMayRemoveAnotherWhileNotified)
{
    auto first = fnd::make<Observer>();
    auto second = fnd::make<Observer>();
    first->source = source_.get();
    // First is added before second and told first, so second is off the list when its turn would
    // come and its count stays 0.
    first->removeOnReload = second.get();
    source_->addBrowserKitDelegate(first.get());
    source_->addBrowserKitDelegate(second.get());
    source_->reloadChildrenForNode(nullptr);
    EXPECT_EQ(first->reloads, 1);
    EXPECT_EQ(second->reloads, 0) << "removed before its turn";
    EXPECT_EQ(source_->browserKitDelegateCount(), 1u);
    // Drops the last reference, so a pointer left behind in the source's list would be used after
    // its object's end in the reload below.
    second = nullptr; // gone: it must not be reached again
    first->removeOnReload = nullptr;
    source_->reloadChildrenForNode(nullptr);
    EXPECT_EQ(first->reloads, 2);
    source_->removeBrowserKitDelegate(first.get());
}

TEST_F(NavDataSourceTest, ABrowserKitDoubleClickReachesTheDelegateOnceAndNotThePlatform)
{
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 600, 300), appkit::NSTitledWindowMask, 2, false);
    auto browser = appkit::ClassPosing::allocate<tenebrel::NSProBKNavBrowser>();
    browser->initWithFrame(fnd::makeRect(0, 0, 600, 300));
    window->contentView()->addSubview(browser);
    // Browser, source and delegate are joined by hand here, as no navigation view exists to do it.
    source_->setBrowser(browser.get());
    auto* delegate = dynamic_cast<tenebrel::NSProBKNavBrowserDelegate*>(source_->delegateForMode(appkit::kNavBrowserMode));
    ASSERT_TRUE(delegate);
    HostDelegate host;
    delegate->setBrowserKitDelegate(&host);
    delegate->setBrowser(browser.get());
    source_->setFileListMode(appkit::kNavBrowserMode);
    appkit::Matrix* column = browser->matrixInColumn(0);
    ASSERT_TRUE(column);
    // The row is found by its text, so the test doesn't depend on where the sort order puts the
    // folder. It stays -1 when the name is absent, which the assertion below catches before it is
    // used as a row.
    long folderRow = -1;
    for (long row = 0; row < column->numberOfRows(); ++row)
        if (column->cellAtRow(row, 0)->stringValue() == fnd::String("keep-folder"))
            folderRow = row;
    ASSERT_GE(folderRow, 0);
    // The point is taken from the row's own frame, 40 across and 5 in from its origin, then
    // converted from the column's coordinates to the window's.
    const fnd::Rect cell = column->cellFrameAtRow(folderRow, 0);
    appkit::testing::EventScript(*window).doubleClick(tenebreltest::inWindow(*column, { 40, cell.origin.y + 5 })).play();
    // The script presses twice, yet the host is told once: the pair counts as one double click.
    EXPECT_EQ(host.doubleClicks, 1);
    EXPECT_EQ(host.lastCell, "keep-folder");
    // The platform's double action would have opened the folder.
    EXPECT_EQ(source_->rootNode()->path(), folder_.string());
    // Cuts the link while the host still exists. It was declared after the browser and so is
    // destroyed first.
    browser->setDelegate(nullptr);
}

} // namespace
} // namespace navdatasource
