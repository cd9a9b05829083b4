// The get-items action's records: from the panel's selection (photos first,
// else groups), from the host's image and album pasteboards, decorated with
// icons while the action lives and saved without them; a reopened action
// restores its records with icons. Pasteboards and saved records are outside
// data: entries of the wrong shape are skipped.
#include "integration/getitems/GetLumetraItemsAction.hpp"

#include "mediabrowser/LumetraPluginKeys.hpp"
#include "mediabrowser/PluginManager.hpp"

#include "appkit/Image.hpp"
#include "fnd/Array.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/Bundle.hpp"
#include "appkit/Application.hpp"
#include "appkit/Window.hpp"
#include "platform/appkit/testing/EventScript.hpp"

#include <gtest/gtest.h>

namespace {

using fnd::Value;

// Without an archive the action starts fresh; with one it restores the saved parameters. The
// definition carries an empty set of defaults, so items come only from the archive or the test.
// EXPECT is used because a fatal assertion can't stand in a function that returns a value.
fnd::Ref<GetLumetraItemsAction> newAction(const fnd::Ref<fnd::Dictionary>& archive = nullptr)
{
    auto action = fnd::make<GetLumetraItemsAction>();
    auto definition = fnd::Dictionary::create({ { Value("AMDefaultParameters"), Value(fnd::Dictionary::create()) } });
    EXPECT_TRUE(action->initWithDefinition(definition, archive));
    return action;
}

// Makes any outcome comparable as text: a missing key, or a record that is no dictionary, reads
// "(none)", and a value of another type, such as an icon image, reads "(other)".
std::string field(const fnd::Value& record, std::string_view key)
{
    auto r = record.as<fnd::Dictionary>();
    const Value v = r ? r->objectForKey(Value(key)) : Value();
    return v.isString() ? v.asString().str() : std::string(v.isNil() ? "(none)" : "(other)");
}

// A null uuid leaves the attribute unset instead of storing an empty one, which is how the test
// below builds an incomplete group.
fnd::Ref<wd::MediaGroup> group(const char* name, int type, const char* uuid, const char* typeId = "t")
{
    auto g = wd::MediaGroup::create(fnd::String(typeId));
    g->setName(fnd::String(name));
    g->setType(type);
    if (uuid)
        g->setAttribute(Value(uuid), "uuid");
    return g;
}

/// Gives a 32-point icon for every group type.
class IconPlugin final : public wd::MediaManager, public wd::MediaGroupIconSource {
    FND_CLASS(IconPlugin, wd::MediaManager)
public:
    int sourceType() const override { return wd::WDMediaSourceTypeLumetra; }
    // Ignores the identifier, so a group record without an icon can't be blamed on an identifier
    // the plugin doesn't know. Nothing is drawn between lockFocus and unlockFocus; the image is
    // blank and only its presence counts.
    fnd::Ref<cg::Image> iconForMediaGroupTypeIdentifier(const fnd::String&) const override
    {
        auto image = appkit::Image::initWithSize(fnd::Size { 32, 32 });
        image->lockFocus();
        image->unlockFocus();
        return image->bestRepresentationForDevice()->CGImage();
    }
};

} // namespace

// Stands at file scope, which is why the unnamed namespace is closed before it and opened again
// after it.
FND_DEFINE_CLASS(IconPlugin)

namespace {

TEST(GetLumetraItems, ThePanelGivesPhotosElseTheGroupsWithAKnownType)
{
    auto view = wd::MediaBrowserView::create(fnd::Rect { { 0, 0 }, { 200, 200 } });
    auto panel = appkit::ClassPosing::allocate<GetLumetraItemsPanelController>();
    panel->setMediaBrowserView(view);
    // Called by hand because no nib is loaded here. The view is set first, as a nib connects its
    // outlets before waking its objects; the checks below expect the image browser and the
    // delegate to be in place afterwards.
    panel->awakeFromNib();
    EXPECT_TRUE(view->isShowingImageBrowser());
    EXPECT_EQ(view->delegate(), panel.get());

    auto complete = wd::MediaObject::create(wd::WDMediaTypeImage, fnd::String("Lake"));
    complete->setPath(fnd::String("/photos/lake.jpg"));
    auto pathless = wd::MediaObject::create(wd::WDMediaTypeImage, fnd::String("Ghost"));
    // One of the two photos is complete, but a single photo without a path is enough to turn the
    // whole photo selection down.
    view->setSelectedMediaObjects({ complete, pathless });
    // Of the five groups, 503 has no kind and one has no uuid, so both drop out. The others keep
    // their order: 501 gives "album", 502 "smart album" and 598 "library", which makes three
    // records.
    view->setSelectedMediaGroups({ group("Trip", 501, "U1"), group("Odd", 503, "U2"), group("Smart", 502, "U3"),
        group("No uuid", 501, nullptr), group("All", 598, "U4") });

    auto action = newAction();
    auto records = action->itemsFromPanelController(panel.get());
    ASSERT_EQ(records->count(), 3u); // one photo without a path: the groups' records; 503 has no kind
    EXPECT_EQ(field(records->objectAtIndex(0), "kind"), "album");
    EXPECT_EQ(field(records->objectAtIndex(0), wd::WDIDKey), "U1");
    EXPECT_EQ(field(records->objectAtIndex(1), "kind"), "smart album");
    EXPECT_EQ(field(records->objectAtIndex(2), "kind"), "library");

    // The groups stay selected, so the single record shows that a complete photo selection wins
    // over them.
    view->setSelectedMediaObjects({ complete });
    records = action->itemsFromPanelController(panel.get());
    ASSERT_EQ(records->count(), 1u);
    EXPECT_EQ(field(records->objectAtIndex(0), "kind"), "photo");
    EXPECT_EQ(field(records->objectAtIndex(0), "imagePath"), "/photos/lake.jpg");
    EXPECT_TRUE(records->objectAtIndex(0).as<fnd::Dictionary>()->objectForKey(Value("icon")).hasValue());

    // The panel shows the host's group types only.
    for (int type : { 499, 500, 507, 508, 597, 598, 599, 600 })
        EXPECT_EQ(panel->shouldDisplayMediaGroup(*view, *group("g", type, "u")), (type >= 500 && type <= 507) || type == 598 || type == 599) << type;
}

TEST(GetLumetraItems, TheHostsPasteboardsGiveRecords)
{
    auto action = newAction();
    auto board = appkit::Pasteboard::pasteboardWithName("org.lumetra.test.getitems");

    // Albums: type 3 is a smart album; unknown types and incomplete entries are skipped.
    auto album = [](const char* name, int type, const char* uuid) {
        // The type goes in as a number, as the host's list has it; the record later carries an
        // identifier string under the same key.
        return Value(fnd::Dictionary::create({ { Value(wd::WDLumetraAlbumNameKey), Value(name) },
            { Value(wd::WDLumetraAlbumTypeKey), Value(type) }, { Value("uuid"), Value(uuid) } }));
    };
    // Type 3 and type 4 give records, type 9 has no kind and the string is no dictionary, so four
    // entries leave two, in their original order.
    auto albums = fnd::Array::create({ album("Summer", 3, "A1"), album("Book", 4, "A2"), album("Other", 9, "A3"), Value("junk") });
    // A type has to be declared before data can be set for it, hence this order here and in each
    // later case.
    board->declareTypes({ fnd::String(kLumetraAlbumDataListPboardType) }, nullptr);
    board->setPropertyList(Value(fnd::Dictionary::create({ { Value(wd::WDLumetraListOfAlbumsKey), Value(albums) } })),
        fnd::String(kLumetraAlbumDataListPboardType));
    auto records = action->itemsFromPasteboard(*board, {});
    ASSERT_TRUE(records);
    ASSERT_EQ(records->count(), 2u);
    EXPECT_EQ(field(records->objectAtIndex(0), "kind"), "smart album");
    // The number 3 under this key has been replaced by the user smart album identifier.
    EXPECT_EQ(field(records->objectAtIndex(0), wd::WDLumetraAlbumTypeKey), std::string(wd::WDLumetraUserSmartAlbumTypeIdentifier));
    EXPECT_EQ(field(records->objectAtIndex(1), "kind"), "project");

    // No albums: the master list's complete images.
    auto image = [](const char* caption, const char* path) {
        // A null argument leaves its key out altogether, so an incomplete image lacks the entry
        // instead of holding an empty string.
        auto d = fnd::Dictionary::createMutable();
        if (caption)
            d->setObject(Value(caption), Value(wd::WDLumetraCaptionKey));
        if (path)
            d->setObject(Value(path), Value(wd::WDLumetraImagePathKey));
        return Value(d);
    };
    // I3 has a caption but no path, so three images give two records.
    auto master = fnd::Dictionary::create({ { Value("I1"), image("One", "/p/1.jpg") }, { Value("I2"), image("Two", "/p/2.jpg") },
        { Value("I3"), image("Three", nullptr) } });
    board->declareTypes({ fnd::String(kLumetraAlbumDataListPboardType) }, nullptr);
    // The album list is present but empty, and that is what sends the action on to the master
    // image list.
    board->setPropertyList(Value(fnd::Dictionary::create({ { Value(wd::WDLumetraListOfAlbumsKey), Value(fnd::Array::create()) },
                               { Value(wd::WDLumetraMasterImageListKey), Value(master) } })),
        fnd::String(kLumetraAlbumDataListPboardType));
    records = action->itemsFromPasteboard(*board, {});
    ASSERT_TRUE(records);
    ASSERT_EQ(records->count(), 2u);
    // The images come from a dictionary, whose order isn't fixed, so the loop checks what both
    // records share and not which one comes first.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(field(records->objectAtIndex(i), "kind"), "photo");
        EXPECT_TRUE(records->objectAtIndex(i).as<fnd::Dictionary>()->objectForKey(Value("icon")).hasValue());
    }

    // Images before folders; a property list of the wrong shape gives nothing.
    board->declareTypes({ fnd::String(kLumetraAlbumDataListPboardType), fnd::String(kLumetraImageDataListPboardType) }, nullptr);
    // Only the image type is given data, an empty array; the album type is declared but left
    // without any. The result is null and not an empty list.
    board->setPropertyList(Value(fnd::Array::create()), fnd::String(kLumetraImageDataListPboardType));
    EXPECT_FALSE(action->itemsFromPasteboard(*board, {}));
    // A board with neither of the host's types is refused, and takeDrop reports that by returning
    // false.
    board->declareTypes({ fnd::String("public.utf8-plain-text") }, nullptr);
    EXPECT_FALSE(action->takeDrop(*board));
}

TEST(GetLumetraItems, SavedRecordsLoseTheirIconsAndComeBackWithThem)
{
    auto plugin = fnd::make<IconPlugin>();
    // The plugin manager is shared by the whole process, so the registration must be undone at the
    // end of the test. It is made before any record is built, so that icon lookups for groups can
    // find the plugin.
    wd::PluginManager::sharedPluginManager().registerPlugin(fnd::String(wd::WDLumetraPluginIdentifier), plugin);
    auto action = newAction();
    // The first two entries are complete, the third has no kind and the fourth is no dictionary,
    // so two of the four survive.
    auto saved = fnd::Array::create({
        Value(fnd::Dictionary::create({ { Value("kind"), Value("photo") }, { Value("name"), Value("Lake") },
            { Value("imagePath"), Value("/photos/lake.jpg") }, { Value(wd::WDIDKey), Value("P1") } })),
        Value(fnd::Dictionary::create({ { Value("kind"), Value("album") }, { Value("name"), Value("Trip") },
            { Value(wd::WDIDKey), Value("U1") }, { Value(wd::WDLumetraAlbumTypeKey), Value(wd::WDLumetraUserAlbumTypeIdentifier) } })),
        Value(fnd::Dictionary::create({ { Value("name"), Value("No kind") } })),
        Value("not a record"),
    });
    action->setItems(action->itemsFromSavedItems(saved));
    ASSERT_EQ(action->items()->count(), 2u);

    // Saved through a property-list file, as a workflow keeps it.
    auto archive = action->archive();
    const fnd::String path(std::string(std::getenv("TMPDIR")) + "/getitems.plist");
    // A property list can't hold an image object, so writing the file also depends on archive
    // having left the icons out.
    ASSERT_TRUE(fnd::plist::writeFile(path, Value(archive), fnd::plist::Format::Binary, true));
    // The archive nests the records two levels down, in the "items" array of the "parameters"
    // dictionary.
    auto items = archive->objectForKey(Value("parameters")).as<fnd::Dictionary>()->objectForKey(Value("items")).as<fnd::Array>();
    ASSERT_TRUE(items && items->count() == 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_FALSE(items->objectAtIndex(i).as<fnd::Dictionary>()->objectForKey(Value("icon")).hasValue());

    // Built from what was read back from the file, not from the dictionary in memory, so the
    // records have gone through the binary format.
    auto reopened = newAction(fnd::plist::readFile(path).as<fnd::Dictionary>());
    ASSERT_EQ(reopened->items()->count(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        auto item = reopened->items()->objectAtIndex(i).as<fnd::Dictionary>();
        // Asks for the image type and not just for a value: the icons weren't in the file, so they
        // must have been made anew on opening.
        EXPECT_TRUE(item->objectForKey(Value("icon")).as<appkit::Image>()) << i;
    }
    EXPECT_EQ(field(reopened->items()->objectAtIndex(1), "name"), "Trip");

    // Changed parameters are taken up.
    reopened->setParameters(fnd::Dictionary::create({ { Value("items"), Value(fnd::Array::create({ saved->objectAtIndex(0) })) } }));
    // The new list replaces the old one: two records become one, where adding to them would give
    // three.
    EXPECT_EQ(reopened->items()->count(), 1u);
    wd::PluginManager::sharedPluginManager().unregisterPlugin(fnd::String(wd::WDLumetraPluginIdentifier));
}

} // namespace

namespace {

TEST(GetLumetraItems, ThePanelRunsAsASheetAndAddsItsSelection)
{
    auto action = newAction();
    // The panel's nib is loaded from this bundle, so it must be set before runPanel.
    action->setBundle(fnd::Bundle::bundleWithPath(fnd::String(GETITEMS_BUNDLE_PATH)));
    auto parent = appkit::Window::create(fnd::Rect { { 0, 0 }, { 600, 500 } }, 0, 0, false);
    auto photo = wd::MediaObject::create(wd::WDMediaTypeImage, fnd::String("Lake"));
    photo->setPath(fnd::String("/photos/lake.jpg"));

    // Cancel comes first because both rounds share one action: its count must still be 0 after
    // cancelling and 1 after adding. In the other order the added record would still be there when
    // cancel is checked.
    for (bool add : { false, true }) {
        auto controller = action->runPanel(parent.get());
        // With a parent window runPanel returns while the sheet is still up, so the test can work
        // the panel through the returned controller.
        auto* panel = dynamic_cast<GetLumetraItemsPanelController*>(controller.get());
        ASSERT_TRUE(panel);
        ASSERT_TRUE(panel->mediaBrowserView()); // from the nib, awake
        EXPECT_TRUE(panel->mediaBrowserView()->isShowingImageBrowser());
        EXPECT_TRUE(panel->window()->isSheet());
        // Selected in the cancel round too, so that a count of 0 there means the selection was
        // dropped and not that nothing was selected.
        panel->mediaBrowserView()->setSelectedMediaObjects({ photo });
        // Read by key from the nib's outlets; a null object pointer below would mean that the
        // outlet isn't connected.
        const fnd::Value button = panel->valueForKey(add ? "_addButton" : "_cancelButton");
        auto* sender = button.objectPointer();
        ASSERT_TRUE(sender);
        // Runs the action by name with the button as its one argument, as a click would. The span
        // points at the local value, which has to live until the call returns.
        panel->perform(fnd::Selector(add ? "addAction:" : "cancelAction:"), std::span<const fnd::Value>(&button, 1));
        EXPECT_EQ(panel->endCode(), add ? 1 : 0);
        EXPECT_FALSE(panel->window()->isSheet());
        EXPECT_EQ(action->items()->count(), add ? 1u : 0u);
    }
    EXPECT_EQ(field(action->items()->objectAtIndex(0), "name"), "Lake");
}

} // namespace

namespace {

// Without a parent the panel runs modally, and runPanel doesn't return until it has ended. The
// selection and the click must therefore come from inside the run.
TEST(GetLumetraItems, ThePanelRunsModallyAndItsAddButtonEndsIt)
{
    auto action = newAction();
    action->setBundle(fnd::Bundle::bundleWithPath(fnd::String(GETITEMS_BUNDLE_PATH)));
    auto photo = wd::MediaObject::create(wd::WDMediaTypeImage, fnd::String("Harbour"));
    photo->setPath(fnd::String("/photos/harbour.jpg"));
    auto& application = appkit::Application::sharedApplication();
    // Called with the panel's window while the modal run is on. It captures locals by reference,
    // so it may only be called during this test.
    application.setModalPresenter([&](appkit::Window& panel) {
        // The controller isn't available yet, so the browser view is looked up by type among the
        // direct subviews of the content view.
        for (const auto& view : panel.contentView()->subviews())
            if (auto* browser = dynamic_cast<wd::MediaBrowserView*>(view.get()))
                browser->setSelectedMediaObjects({ photo });
        // The point is tied to the nib's layout, so moving the button there means changing it
        // here. The click goes through the window's event handling, unlike the sheet test, which
        // calls the action directly.
        appkit::testing::EventScript(panel).click({ 459, 24 }); // the nib's Add button
    });
    auto controller = action->runPanel(nullptr);
    // The application object is shared, so the presenter is removed before the locals it refers to
    // go away.
    application.setModalPresenter(nullptr);
    auto* panel = dynamic_cast<GetLumetraItemsPanelController*>(controller.get());
    ASSERT_TRUE(panel);
    // The code is 1, the same as for adding in the sheet test, so the run was ended by the Add
    // button and not by cancelling.
    EXPECT_EQ(panel->endCode(), 1);
    ASSERT_EQ(action->items()->count(), 1u);
    EXPECT_EQ(field(action->items()->objectAtIndex(0), "name"), "Harbour");
}

} // namespace
