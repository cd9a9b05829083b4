// The address book in a real page of the headless web view: the page asks
// for "addressBook" through its context, calls what the script table allows,
// and receives people through its "updateAddress" function after a pick in
// the picker or a dropped business card.

#include "fnd/Array.hpp"
#include "fnd/Date.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"
#include "pressmark/addressbook/PSAddressBookBridge.hpp"
#include "pressmark/tests/PressmarkTestSupport.hpp"
#include "testing/RunLoopWait.hpp"
#include "web/WebView.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The host's contacts for a test.
class FakeContactSource final : public PSContactSource {
public:
    // Each call wraps a copy of the list in a new array, so people added later do not appear in an
    // array handed out before.
    fnd::Ref<fnd::Array> people() override
    {
        ++peopleCalls;
        return fnd::Array::create(std::vector<fnd::Value>(people_.begin(), people_.end()));
    }
    // The properties go through PSContactPerson::create, as a host's would, so the fake holds real
    // person objects and not bare dictionaries.
    void add(std::initializer_list<std::pair<fnd::Value, fnd::Value>> properties)
    {
        people_.push_back(
            fnd::Value(PSContactPerson::create(*fnd::Dictionary::create(properties))));
    }
    int peopleCalls = 0;

private:
    std::vector<fnd::Value> people_;
};

// Builds a multi-value list with a single entry, a dictionary of label and value. The page sees a
// phone number made this way as Phone[0].value.
fnd::Value multiValue(const char* label, fnd::Value value)
{
    return fnd::Value(fnd::Array::create({ fnd::Value(
        fnd::Dictionary::create({ { fnd::Value(PSContactMultiValueLabelKey), fnd::Value(label) },
            { fnd::Value(PSContactMultiValueValueKey), value } })) }));
}

// The page's "orderContext", reduced to the call that asks for the address book.
class PageContext final : public web::ScriptObject {
public:
    // The context keeps a reference and owns nothing, so the bridge must be alive whenever the
    // page calls in.
    explicit PageContext(PSAddressBookBridge& bridge)
        : bridge_(bridge)
    {
    }
    const std::vector<std::string>& webScriptSelectors() const override
    {
        // Static, because the caller gets a reference that has to outlive this call.
        static const std::vector<std::string> selectors = { "shouldLoadAddressBook" };
        return selectors;
    }
    // Nothing is excluded here, because the selector table already limits the page to one name.
    bool isSelectorExcludedFromWebScript(std::string_view) const override { return false; }
    // The selector name can be ignored, since the table holds just one. Nothing is returned to the
    // script: the address book reaches the page as a property of its window.
    fnd::Value invokeWebScriptSelector(std::string_view, std::span<const fnd::Value>) override
    {
        bridge_.loadAddressBook();
        return fnd::Value();
    }

private:
    PSAddressBookBridge& bridge_;
};

// The script asks for the address book while the page loads, so orderContext must be in the window
// before that. received[i] is the list of one updateAddress call and received[i][0] its first
// person. refused() demands that a name is both undefined and fails when called.
const char* const kOrderPage = R"(<html><body><script>
var received = [];
function updateAddress(people) { received.push(people); }
orderContext.shouldLoadAddressBook();
function refused(name) {
    if (typeof addressBook[name] !== 'undefined') return false;
    try { addressBook[name](); return false; } catch (e) { return true; }
}
</script></body></html>)";

// The fixture plays the host on both sides: the bridge gets the page's window from it, and the web
// view reports the cleared window and the finished load to it. During the load, control goes from
// the view through the fixture and PageContext to the bridge, which puts the address book into the
// window.
class AddressBookPage : public ::testing::Test,
                        public PSAddressBookPage,
                        public web::WebFrameLoadDelegate {
protected:
    void SetUp() override
    {
        source_ = std::make_shared<FakeContactSource>();
        // The three people differ in what they lack: Ada has a note and a phone number, Grace has
        // mail and a postal address but no phone, and Edsger has only a first name. The tests
        // below rely on these gaps.
        source_->add({ { fnd::Value(PSContactFirstNameProperty), fnd::Value("Ada") },
            { fnd::Value(PSContactLastNameProperty), fnd::Value("Lovelace") },
            { fnd::Value(PSContactPhoneProperty),
                multiValue("work", fnd::Value("+44 20 7946 0000")) },
            { fnd::Value(PSContactNoteProperty), fnd::Value("private note") } });
        source_->add({ { fnd::Value(PSContactFirstNameProperty), fnd::Value("Grace") },
            { fnd::Value(PSContactLastNameProperty), fnd::Value("Hopper") },
            { fnd::Value(PSContactEmailProperty),
                multiValue("home", fnd::Value("grace@example.org")) },
            { fnd::Value(PSContactAddressProperty),
                multiValue("home",
                    fnd::Value(fnd::Dictionary::create({ { fnd::Value(PSContactAddressCityKey),
                        fnd::Value("Arlington") } }))) } });
        source_->add({ { fnd::Value(PSContactFirstNameProperty), fnd::Value("Edsger") } });
        // The source is in place before the bridge or the page exists, so nothing can read the
        // default contacts first.
        PSContactSource::setShared(source_);

        // Must come before the load, because didClearWindowObject dereferences bridge_ while the
        // page is loading.
        bridge_ = std::make_unique<PSAddressBookBridge>(*this);
        view_ = web::WebView::create();
        // Set before loadHTMLString, or the callbacks that install orderContext and set finished_
        // could be missed.
        view_->setFrameLoadDelegate(this);
        view_->mainFrame().loadHTMLString(
            kOrderPage, fnd::URL::URLWithString("https://orders.example.test/order/address.html"));
        // The load finishes on the run loop, so the loop has to turn until the delegate sets the
        // flag. A failed ASSERT in SetUp keeps the test body from running.
        ASSERT_TRUE(waitFor([&] { return finished_; }));
        book_ = installed();
        ASSERT_TRUE(book_);
    }
    void TearDown() override
    {
        // view_ is still null when SetUp stopped early. Otherwise the view must let go of the
        // fixture before the fixture is destroyed.
        if (view_)
            view_->setFrameLoadDelegate(nullptr);
        // The shared source is global, so it is put back to keep these people out of other tests.
        PSContactSource::setShared(nullptr);
    }

    fnd::Ref<web::WebScriptObject> addressBookWindowScriptObject() override
    {
        return view_->windowScriptObject();
    }
    // Runs for a fresh window object before the page's own scripts, which is what lets kOrderPage
    // use orderContext at once.
    void didClearWindowObject(web::WebView&, web::WebScriptObject& window, web::WebFrame&) override
    {
        window.setValue(fnd::Value(fnd::make<PageContext>(*bridge_)), "orderContext");
    }
    void didFinishLoadForFrame(web::WebView&, web::WebFrame&) override { finished_ = true; }

    // The address book the page holds now.
    fnd::Ref<PSAddressBook> installed()
    {
        return view_->windowScriptObject()->valueForKey(PSAddressBookKey).as<PSAddressBook>();
    }
    // Runs script in the page (indirect eval: global scope).
    fnd::Value run(const std::string& script)
    {
        // The span points at this local value, which lives until the call returns.
        fnd::Value source(script);
        return view_->windowScriptObject()->callWebScriptMethod("eval", std::span(&source, 1));
    }
    // Turns the current run loop until done() holds, for at most 20 seconds. Callers must check
    // the result.
    static bool waitFor(const std::function<bool()>& done)
    {
        return lumtest::runLoopUntil(fnd::RunLoop::current(), done, std::chrono::seconds(20),
            std::chrono::milliseconds(50));
    }
    // The user picks the shown people at `indexes` and double-clicks a name.
    void pick(const std::vector<size_t>& indexes)
    {
        // The selection has to come first, since the double-click is what sends it. The indexes
        // refer to the records the picker has loaded, so a test must reload or show the picker
        // before its first pick.
        book_->peoplePicker()->selectRecordsAtIndexes(indexes);
        book_->peoplePicker()->doubleClickName();
    }

    // Members are destroyed in reverse order, so the address book and the view go before the
    // bridge that the page's context refers to.
    std::shared_ptr<FakeContactSource> source_;
    std::unique_ptr<PSAddressBookBridge> bridge_;
    fnd::Ref<web::WebView> view_;
    fnd::Ref<PSAddressBook> book_;
    bool finished_ = false;
};

TEST_F(AddressBookPage, OnlyTheThreeMethodsOfTheTableReachNativeCode)
{
    // The page's own request installed an address book before this test's.
    EXPECT_TRUE(run("typeof addressBook === 'object'").boolValue());
    // Script names use an underscore where the native selector has a colon, so the last one stands
    // for valueForKeyPath:onPerson:.
    for (const char* name : { "addresses", "showAddressPicker", "valueForKeyPath_onPerson_" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run(std::string("typeof addressBook.") + name).stringValue(), "function");
    }
    // Set-up methods, setters and window accessors of the native object: a page that reached one
    // of them could change the delegate or send people without a pick by the user.
    for (const char* name : { "init", "awakeFromNib", "delegate", "setDelegate_", "parentWindow",
             "setParentWindow_", "selectAddress_", "sharedAddressBook", "valueForKey_",
             "peoplePicker", "addressBookWindow", "respondsToSelector_" }) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(run(std::string("refused('") + name + "')").boolValue());
    }
    // A refused selectAddress_ sent nothing even with a selection made.
    book_->peoplePicker()->reloadRecords();
    // Selecting is not yet picking. Without the double-click, addresses() stays empty, as checked
    // below.
    book_->peoplePicker()->selectRecordsAtIndexes({ 0 });
    EXPECT_TRUE(run("refused('selectAddress_')").boolValue());
    EXPECT_EQ(run("received.length").intValue(), 0);
    EXPECT_EQ(run("addressBook.addresses().length").intValue(), 0);
    // Loading the book and calling refused names must not open the picker window.
    EXPECT_FALSE(book_->addressBookWindow()->isVisible());
}

TEST_F(AddressBookPage, ThePagesSeesOnlyPickedPeopleAndOnlyTheirAddressProperties)
{
    // Nobody before a pick, whatever the contacts hold.
    EXPECT_EQ(run("addressBook.addresses().length").intValue(), 0);
    // Showing the picker also loads its records, so this test needs no reloadRecords before it
    // picks.
    run("addressBook.showAddressPicker()");
    EXPECT_TRUE(book_->addressBookWindow()->isVisible());
    EXPECT_TRUE(book_->addressBookWindow()->isKeyWindow());
    ASSERT_EQ(book_->peoplePicker()->records()->count(), 3u);

    // Three people picked: only the first goes to the page, without her note.
    pick({ 0, 1, 2 });
    // An ASSERT, because the scripts below read received[0].
    ASSERT_EQ(run("received.length").intValue(), 1);
    EXPECT_EQ(run("received[0].length").intValue(), 1);
    EXPECT_EQ(
        run("received[0][0].First + ' ' + received[0][0].Last").stringValue(), "Ada Lovelace");
    EXPECT_EQ(run("received[0][0].Phone[0].value").stringValue(), "+44 20 7946 0000");
    // The note is left out of the person object altogether, so the page cannot even see that there
    // is one.
    EXPECT_TRUE(run("received[0][0].Note === undefined").boolValue());

    // The page reads the picked people's address properties only.
    run("var people = addressBook.addresses();");
    // updateAddress got one person, but addresses() lists all three picked. The variable is global
    // in the page and remains for the later scripts.
    EXPECT_EQ(run("people.length").intValue(), 3);
    // The same person must be the same object on each call, or the page could not hand one back to
    // valueForKeyPath_onPerson_.
    EXPECT_TRUE(run("addressBook.addresses()[1] === people[1]").boolValue());
    // A path through a multi-value list answers a list, hence the [0] after Email.value. The
    // undefined rows cover a private property, an absent one, objects that are no picked person
    // (the copy sent to updateAddress among them), a key that is no text and a path that goes on
    // past a plain text.
    struct Read {
        const char* script;
        const char* expected; // "undefined" when nothing is answered
    } reads[] = {
        { "addressBook.valueForKeyPath_onPerson_('Last', people[1])", "Hopper" },
        { "addressBook.valueForKeyPath_onPerson_('Email.value', people[1])[0]",
            "grace@example.org" },
        { "addressBook.valueForKeyPath_onPerson_('Address', people[1])[0].value.City",
            "Arlington" },
        { "addressBook.valueForKeyPath_onPerson_('Note', people[0])", "undefined" },
        { "addressBook.valueForKeyPath_onPerson_('Phone', people[2])", "undefined" },
        { "addressBook.valueForKeyPath_onPerson_('Last', {})", "undefined" },
        { "addressBook.valueForKeyPath_onPerson_('Last', received[0][0])", "undefined" },
        { "addressBook.valueForKeyPath_onPerson_('Last', addressBook)", "undefined" },
        { "addressBook.valueForKeyPath_onPerson_(7, people[0])", "undefined" },
        { "addressBook.valueForKeyPath_onPerson_('Last.nothing.here', people[0])", "undefined" },
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.script);
        // String() turns a missing answer into the text "undefined", so one comparison serves
        // every row.
        fnd::Value value = run(std::string("String(") + read.script + ")");
        EXPECT_EQ(value.stringValue(), read.expected);
    }

    // A later pick replaces the picked people; an empty one sends nothing.
    pick({ 1 });
    EXPECT_EQ(run("received.length").intValue(), 2);
    EXPECT_EQ(run("received[1][0].First").stringValue(), "Grace");
    EXPECT_TRUE(run("received[1][0].Phone === undefined").boolValue()); // no phone number
    EXPECT_EQ(run("received[1][0].Address[0].value.City").stringValue(), "Arlington");
    // Only Grace is left in the list; the three of the first pick are gone.
    EXPECT_EQ(run("addressBook.addresses().length").intValue(), 1);
    // people[1] is Grace too, but the object belongs to the earlier pick. An old object is refused
    // even when the same person is picked again.
    EXPECT_TRUE(
        run("addressBook.valueForKeyPath_onPerson_('Last', people[1]) === undefined").boolValue());
    pick({});
    EXPECT_EQ(run("received.length").intValue(), 2);
    // The empty pick still clears the list, although the page is not told about it.
    EXPECT_EQ(run("addressBook.addresses().length").intValue(), 0);
}

// Double-clicks reach only a delegate that answers selectAddressRecords:.
class SilentDelegate final : public PSAddressBookDelegate {
public:
    // The method is overridden, but nothing here announces that the delegate answers it, so the
    // picker must not call it and the counter stays at 0.
    void selectAddressRecords(const fnd::Array&) override { ++calls; }
    int calls = 0;
};

TEST_F(AddressBookPage, DoubleClicksWithoutAnAnsweringDelegateDoNothing)
{
    SilentDelegate silent;
    // Replaces the bridge as delegate. The pointer is to a local object and is taken back with
    // setDelegate(nullptr) before the test ends.
    book_->setDelegate(&silent);
    // The window was never shown in this test, so the records have to be loaded before pick can
    // select one.
    book_->peoplePicker()->reloadRecords();
    pick({ 0 });
    EXPECT_EQ(silent.calls, 0);
    book_->setDelegate(nullptr);
    pick({ 0 });
    EXPECT_EQ(run("received.length").intValue(), 0);

    // A bridge that goes takes its delegate role with it.
    fnd::Ref<PSAddressBook> other = bridge_->loadAddressBook();
    EXPECT_EQ(other->delegate(), bridge_.get());
    // The bridge goes while the view and the book live on. The book must drop its pointer, or the
    // double-click below would call a destroyed object.
    bridge_.reset();
    EXPECT_EQ(other->delegate(), nullptr);
    other->peoplePicker()->reloadRecords();
    other->peoplePicker()->selectRecordsAtIndexes({ 0 });
    other->peoplePicker()->doubleClickName();
    EXPECT_EQ(run("received.length").intValue(), 0);
    // The book records the pick even without a delegate; only the message to the page is missing.
    EXPECT_EQ(other->addresses()->count(), 1u);
}

TEST_F(AddressBookPage, ADroppedCardReachesThePageOnlyWhenItIsASmallLocalVCard)
{
    pmtest::TempFolder folder;
    // A complete card with a note, which must not reach the page, and without a phone number,
    // whose property must then be absent.
    const std::string card
        = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lamarr;Hedy\r\nNOTE:not for the page\r\n"
          "ADR;TYPE=HOME:;;1 Main St;Vienna;;1010;Austria\r\nEND:VCARD\r\n";
    pmtest::writeFile(folder.file("hedy.vcf"), card);
    pmtest::writeFile(folder.file("letter.vcf"), "Dear Hedy, this is no card.");
    // The same valid card followed by 2048 line breaks. Its size alone is the reason to refuse it.
    pmtest::writeFile(folder.file("big.vcf"), card + std::string(2048, '\n'));
    std::filesystem::create_directories(folder.file("folder.vcf"));
    ASSERT_EQ(
        ::mkfifo(folder.file("pipe.vcf").c_str(), 0600), 0); // no writer: opening must not wait
    // The lowered limit lets a small file exceed it, while hedy.vcf, well below 1024 bytes, still
    // passes.
    bridge_->setMaximumVCardLength(1024);

    std::vector<std::string> lines;
    // The sink writes into the local vector, so the previous sink is put back before the vector
    // goes out of scope.
    auto previous
        = fnd::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
    // Each URL fails for one reason of its own. The last names the same file as the good card but
    // on a remote host, so its scheme is what decides.
    struct Drop {
        const char* label;
        fnd::Ref<fnd::URL> url;
    } refused[] = {
        { "no vCard", fnd::URL::fileURLWithPath(fnd::String(folder.file("letter.vcf"))) },
        { "past the size limit", fnd::URL::fileURLWithPath(fnd::String(folder.file("big.vcf"))) },
        { "a folder", fnd::URL::fileURLWithPath(fnd::String(folder.file("folder.vcf"))) },
        { "a named pipe", fnd::URL::fileURLWithPath(fnd::String(folder.file("pipe.vcf"))) },
        { "missing", fnd::URL::fileURLWithPath(fnd::String(folder.file("none.vcf"))) },
        { "not local", fnd::URL::URLWithString("https://cards.example.test/hedy.vcf") },
    };
    for (const auto& drop : refused) {
        SCOPED_TRACE(drop.label);
        // The count is taken anew for each drop, so a refusal must write exactly one line: silence
        // fails the test, and so does a second message.
        size_t logged = lines.size();
        bridge_->handleVCardDragWithVCardAtURL(nullptr, *drop.url);
        EXPECT_EQ(run("received.length").intValue(), 0);
        EXPECT_EQ(lines.size(), logged + 1);
    }
    fnd::setLogSinkForTesting(previous);

    bridge_->handleVCardDragWithVCardAtURL(
        nullptr, *fnd::URL::fileURLWithPath(fnd::String(folder.file("hedy.vcf"))));
    // Exactly one call has arrived, so none of the refused drops was delivered late.
    ASSERT_EQ(run("received.length").intValue(), 1);
    // The card's N line gives the family name first, so Lamarr;Hedy has to be put into the right
    // two properties.
    EXPECT_EQ(run("received[0][0].First + ' ' + received[0][0].Last").stringValue(), "Hedy Lamarr");
    EXPECT_EQ(run("received[0][0].Address[0].value.City").stringValue(), "Vienna");
    EXPECT_TRUE(run("received[0][0].Note === undefined").boolValue());
    EXPECT_TRUE(run("received[0][0].Phone === undefined").boolValue());

    // withVCard: hands its object over as it comes.
    bridge_->handleVCardDragWithVCard(nullptr, fnd::Value("raw card"));
    // The value is not parsed or filtered, but it still arrives as the first entry of a people
    // list.
    EXPECT_EQ(run("received[1][0]").stringValue(), "raw card");
}

} // namespace
