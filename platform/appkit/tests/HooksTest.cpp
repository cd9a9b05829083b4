// Hook slots and resources: replace answers the previous function, which a
// replacement calls on a miss; setImp finds slots by name and refuses others;
// replacement off the main thread is refused; resource bundles adapt
// fnd::Bundle; imageNamed asks named images first, the system-image hook last.

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Color.hpp"
#include "appkit/Hooks.hpp"
#include "appkit/Image.hpp"
#include "appkit/ResourceBundle.hpp"
#include "fnd/Bundle.hpp"
#include "testing/Eventually.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace hookcases {

namespace fs = std::filesystem;

// A bundle folder under $TMPDIR with Resources/<files>, removed at the end.
class TemporaryBundle {
public:
    // The process id in the folder name keeps test processes that run at once apart, and the name
    // argument keeps apart the fixtures within one process.
    explicit TemporaryBundle(const std::string& name)
        : root_(fs::temp_directory_path() / ("appkit-hooks-" + std::to_string(getpid()) + "-" + name))
    {
        // A folder left behind by an earlier process with the same id is cleared first.
        // create_directories also makes Contents, which must exist before Info.plist is written,
        // because an ofstream creates no folders.
        fs::remove_all(root_);
        fs::create_directories(resources());
        // The identifier is a fixed prefix plus the name, so "Fixture" gives
        // "org.lumetra.tests.Fixture", which the adapter test compares. The name goes into the XML
        // unescaped and so must hold no markup characters. The stream is a temporary, so the file
        // is flushed and closed when the statement ends.
        std::ofstream(root_ / "Contents/Info.plist")
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
               "<string>org.lumetra.tests."
            << name << "</string></dict></plist>";
    }
    ~TemporaryBundle() { fs::remove_all(root_); }
    fs::path resources() const { return root_ / "Contents/Resources"; }
    // Writes a blank image two pixels high. Callers vary the width so that a test can tell by
    // size().width which file was found. Rows are packed: a width of 3 gives 12 bytes a row, at 8
    // bits times 4 samples, 32 bits a pixel.
    void writePNG(const std::string& file, long width) const
    {
        auto rep = appkit::BitmapImageRep::initWithBitmapDataPlanes(
            nullptr, width, 2, 8, 4, true, false, "NSCalibratedRGBColorSpace", width * 4, 32);
        auto png = rep->representationUsingType(appkit::NSPNGFileType);
        std::ofstream(resources() / file, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->bytes()), static_cast<std::streamsize>(png->length()));
    }
    fnd::Ref<fnd::Bundle> bundle() const { return fnd::Bundle::bundleWithPath(fnd::String(root_.string())); }
    const fs::path& path() const noexcept { return root_; }

private:
    fs::path root_;
};

// Puts a slot's function back when the test ends.
template<class Slot>
class Restore {
public:
    // Holds only a reference, so the slot must outlive the guard. Until keep() is called the guard
    // has nothing to put back.
    explicit Restore(Slot& slot) : slot_(slot) { }
    // Takes its own copy, so the guard does not depend on the test's local variable, which is
    // destroyed before it.
    void keep(typename Slot::Function previous) { previous_ = std::move(previous); }
    ~Restore()
    {
        // A test that ends before keep() leaves previous_ empty, and the slot is then not touched.
        if (previous_)
            slot_.replace(previous_);
    }

private:
    Slot& slot_;
    typename Slot::Function previous_;
};

// Replaces the class-to-bundle lookup with one that redirects a single class and hands the others
// to the function it displaced, then checks both routes by comparing pointers.
TEST(Hooks, ReplacementCallsThePreviousFunctionOnAMiss)
{
    TemporaryBundle redirect("Redirect");
    auto redirected = appkit::ResourceBundle::forBundle(redirect.bundle());
    ASSERT_TRUE(redirected);

    auto& slot = appkit::hooks::bundleForClass();
    // decltype(slot) is a reference type, so the reference is stripped to let Restore name
    // Slot::Function.
    Restore<std::remove_reference_t<decltype(slot)>> restore(slot);
    // Taken before the replacement goes in, as the answer that a forwarded lookup must still give
    // afterwards.
    auto original = appkit::bundleForClass(&appkit::Color::staticClass());
    int misses = 0;
    // Declared ahead of the lambda, which captures it by reference and calls it. It is filled only
    // when replace returns, so no lookup may run between the replacement going in and this
    // assignment.
    std::function<appkit::hooks::BundleForClass> previous;
    previous = slot.replace([&](const fnd::ClassInfo* cls) -> fnd::Ref<appkit::ResourceBundle> {
        // The null test must come first, since a lookup with no class also arrives here; it then
        // counts as a miss and is forwarded.
        if (cls && cls->name() == "NSImage")
            return redirected;
        ++misses;
        return previous(cls);
    });
    ASSERT_TRUE(previous);
    restore.keep(previous);

    EXPECT_EQ(appkit::bundleForClass(&appkit::Image::staticClass()).get(), redirected.get());
    EXPECT_EQ(appkit::bundleForClass(&appkit::Color::staticClass()).get(), original.get());
    EXPECT_EQ(appkit::bundleForClass(nullptr).get(), nullptr);
    // The two misses are the Color lookup and the null lookup. The Image lookup was answered by
    // the redirect without reaching previous.
    EXPECT_EQ(misses, 2);
    // The colour panel's lookup defaults to the same slot.
    EXPECT_EQ(appkit::hooks::colorPanelBundleForClass()(&appkit::Image::staticClass()).get(), redirected.get());
}

// A slot takes typed arguments while setImp works on a receiver, a selector and a list of values.
// This goes through that conversion in both directions, then checks that refused calls leave the
// slot as it was.
TEST(Hooks, SetImpFindsSlotsByNameAndRefusesOthers)
{
    auto& slot = appkit::hooks::nodeLabelPatternColor();
    Restore<std::remove_reference_t<decltype(slot)>> restore(slot);
    auto node = fnd::make<fnd::Object>();
    // The default has a colour for index 6 but none for 0 or 8. The colour is kept to compare with
    // what the forwarded call gives later.
    auto defaultRed = slot(*node, 6);
    ASSERT_TRUE(defaultRed);
    EXPECT_FALSE(slot(*node, 0));
    EXPECT_FALSE(slot(*node, 8));

    const fnd::Selector selector("_labelPatternColorForLabelIndex:");
    // Take the default out and put it back, to restore it after the test.
    auto defaults = slot.replace([](fnd::Object&, long) { return fnd::Ref<appkit::Color>(); });
    // setImp answers an untyped Implementation, but Restore needs the slot's own function type, so
    // that is fetched here by swapping in a stub. The default must be back before setImp runs, or
    // the stub would become the previous implementation.
    slot.replace(defaults);
    restore.keep(defaults);

    appkit::Implementation previous;
    previous = appkit::setImp(
        [&](fnd::Object* receiver, fnd::Selector sel, std::span<const fnd::Value> arguments) -> fnd::Value {
            // The object passed to the slot by reference arrives as the receiver pointer, and the
            // index as the first value in the list.
            EXPECT_EQ(receiver, node.get());
            EXPECT_EQ(sel, selector);
            // Index 1 is answered here and the others are passed on. For slot(*node, 6) the value
            // is 6, so previous runs the default and its colour travels back through the value to
            // the typed caller.
            if (arguments[0].integerValue() == 1)
                return fnd::Value(appkit::Color::blackColor());
            return previous(receiver, sel, arguments);
        },
        selector, "NSNavFBENode", false);
    ASSERT_TRUE(previous);
    EXPECT_TRUE(slot(*node, 1)->isEqual(*appkit::Color::blackColor()));
    EXPECT_TRUE(slot(*node, 6)->isEqual(*defaultRed)); // the miss reached the default

    struct Case {
        const char* className;
        const char* selector;
        bool classMethod;
    };
    const Case refused[] = {
        { "NSNavFBENode", "_labelPatternColorForLabelIndex:", true }, // wrong method kind
        { "NSBundle", "pathForResource:ofType:", false },              // no slot
        { "NSWindow", "bundleForClass:", true },                       // slot's selector, another class
        { "", "", false },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.className);
        // A fresh capture for each case, so the count of one below belongs to that case alone.
        lumtest::LogCapture log;
        EXPECT_FALSE(appkit::setImp([](fnd::Object*, fnd::Selector, std::span<const fnd::Value>) { return fnd::Value(); },
            fnd::Selector(c.selector), c.className, c.classMethod));
        EXPECT_EQ(log.count("setImp: no replaceable method"), 1u);
    }
    lumtest::LogCapture log;
    // Selector, class and method kind all match the slot here, so the empty function is the sole
    // reason for the refusal.
    EXPECT_FALSE(appkit::setImp({}, selector, "NSNavFBENode", false));
    EXPECT_EQ(log.count("setImp: refused an empty implementation"), 1u);
    EXPECT_TRUE(slot(*node, 1)->isEqual(*appkit::Color::blackColor())); // unchanged
}

// A class pointer cannot be passed as such in a value list, so it is handed over as its name and
// looked up again on the way back.
TEST(Hooks, ClassesTravelByNameThroughSetImp)
{
    auto& slot = appkit::hooks::bundleForClass();
    Restore<std::remove_reference_t<decltype(slot)>> restore(slot);
    std::string asked;
    appkit::Implementation previous = appkit::setImp(
        [&](fnd::Object* receiver, fnd::Selector, std::span<const fnd::Value> arguments) {
            // This is a class method, so there is no receiver object.
            EXPECT_EQ(receiver, nullptr);
            asked = arguments[0].stringValue().str();
            // The empty value turns into a null bundle at the typed end, which the lookup below
            // expects.
            return fnd::Value();
        },
        fnd::Selector("bundleForClass:"), "NSBundle", true);
    ASSERT_TRUE(previous);
    EXPECT_FALSE(appkit::bundleForClass(&appkit::Image::staticClass()));
    EXPECT_EQ(asked, "NSImage");
    // The previous implementation, called by name, answers the real bundle.
    const fnd::Value arguments[] = { fnd::Value("NSImage") };
    // Calls the displaced function directly, past the replacement that is still installed. The
    // name "NSImage" has to be resolved to the class again for the default to answer.
    auto real = previous(nullptr, fnd::Selector("bundleForClass:"), arguments).as<appkit::ResourceBundle>();
    ASSERT_TRUE(real);
    // The two sides are objects of different types, an adapter and an fnd::Bundle, so they are
    // compared by path.
    EXPECT_EQ(real->bundlePath(), fnd::Bundle::mainBundle()->bundlePath());
    // Put the default back through the untyped form too.
    EXPECT_TRUE(appkit::setImp(previous, fnd::Selector("bundleForClass:"), "NSBundle", true));
    EXPECT_TRUE(appkit::bundleForClass(&appkit::Image::staticClass()));
}

TEST(Hooks, ReplacingOffTheMainThreadIsRefused)
{
    lumtest::LogCapture log;
    bool refused = false;
    // join() comes before refused is read, so a plain bool is enough. A refused replace answers an
    // empty function, which the negation turns into true.
    std::thread([&] {
        refused = !appkit::hooks::kitBundle().replace([] { return fnd::Ref<appkit::ResourceBundle>(); });
    }).join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(log.count("Hooks: refused to replace \"kitBundle\""), 1u);
    // An empty function is refused on the main thread as well.
    EXPECT_FALSE(appkit::hooks::kitBundle().replace({}));
}

// Slots are called from other threads while the main thread replaces them
// (run under ThreadSanitizer); every call sees a whole function.
TEST(Hooks, CallsFromOtherThreadsWhileTheMainThreadReplaces)
{
    auto& slot = appkit::hooks::kitBundle();
    Restore<std::remove_reference_t<decltype(slot)>> restore(slot);
    TemporaryBundle fixture("Threads");
    auto replacement = appkit::ResourceBundle::forBundle(fixture.bundle());
    std::atomic<bool> stop { false };
    // Lets the main thread wait until both callers are running, so that the replacements overlap
    // with calls instead of finishing before the threads start.
    std::atomic<int> started { 0 };
    std::atomic<size_t> seen { 0 };
    auto caller = [&] {
        started.fetch_add(1);
        while (!stop.load()) {
            auto bundle = appkit::kitBundle();
            seen.fetch_add(bundle.get() == replacement.get() ? 1 : 0);
        }
    };
    std::thread a(caller), b(caller);
    while (started.load() < 2)
        std::this_thread::yield();
    std::function<appkit::hooks::KitBundle> original;
    for (int i = 0; i < 200; ++i) {
        auto previous = slot.replace([&] { return replacement; });
        // Only the first round stores the result. Each round ends by putting that same function
        // back, so the next one displaces it again.
        if (!original)
            original = previous;
        slot.replace(original);
    }
    // In the loop the replacement is in place only briefly and the callers might never meet it.
    // This one stays, so seen is bound to rise once a caller runs again.
    slot.replace([&] { return replacement; });
    EXPECT_TRUE(lumtest::eventually([&] { return seen.load() > 0; })); // the callers reach the last replacement
    // The check above is an EXPECT so that control always gets here: returning early would destroy
    // joinable threads, which ends the process. The joins also come before the locals that the
    // callers use go away.
    stop.store(true);
    a.join();
    b.join();
    restore.keep(original);
    EXPECT_EQ(appkit::kitBundle().get(), replacement.get());
}

TEST(Resources, AdapterAnswersThroughTheBundle)
{
    TemporaryBundle fixture("Fixture");
    fixture.writePNG("Glyph.png", 3);
    fixture.writePNG("Plain.TIFF.png", 2);
    std::ofstream(fixture.resources() / "Settings.nib.plist") << "<plist/>";
    std::ofstream(fixture.resources() / "Common.strings") << "\"Cancel\" = \"Annuler\";";

    auto resources = appkit::ResourceBundle::forBundle(fixture.bundle());
    ASSERT_TRUE(resources);
    // bundle() is called twice and looks the folder up each time, yet the same adapter comes back.
    EXPECT_EQ(resources.get(), appkit::ResourceBundle::forBundle(fixture.bundle()).get()); // one per bundle
    EXPECT_EQ(resources->bundleIdentifier(), "org.lumetra.tests.Fixture");
    // An image is found with or without its extension. A missing file, or a name with a path in
    // it, gives an empty string.
    EXPECT_TRUE(resources->pathForImageResource(fnd::String("Glyph")).hasSuffix(fnd::String("Glyph.png")));
    EXPECT_TRUE(resources->pathForImageResource(fnd::String("Glyph.png")).hasSuffix(fnd::String("Glyph.png")));
    EXPECT_TRUE(resources->pathForImageResource(fnd::String("Missing")).isEmpty());
    EXPECT_TRUE(resources->pathForImageResource(fnd::String("../Fixture/Glyph")).isEmpty());
    EXPECT_TRUE(resources->pathForNibResource(fnd::String("Settings")).hasSuffix(fnd::String("Settings.nib.plist")));
    EXPECT_EQ(resources->localizedStringForKey(fnd::String("Cancel"), {}, fnd::String("Common")), "Annuler");
    // "OK" is not in the table and no fallback value is given, so the key itself comes back.
    EXPECT_EQ(resources->localizedStringForKey(fnd::String("OK"), {}, fnd::String("Common")), "OK");

    // The width of 3 is the one given to writePNG, one unit per pixel.
    auto image = appkit::Image::imageNamed("Glyph", resources.get());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size().width, 3);
    EXPECT_FALSE(appkit::Image::imageNamed("Glyph")); // not registered by the bundle lookup
}

TEST(Resources, ImageNamedAsksNamedImagesBeforeTheSystemHook)
{
    auto& slot = appkit::hooks::findSystemImageNamed();
    Restore<std::remove_reference_t<decltype(slot)>> restore(slot);
    auto system = appkit::Image::initWithSize(fnd::makeSize(4, 4));
    std::vector<std::string> asked;
    std::function<appkit::hooks::FindSystemImageNamed> previous;
    // The hook records each name it is asked for before answering, so the list shows which lookups
    // got as far as the hook.
    previous = slot.replace([&](const fnd::String& name) {
        asked.push_back(name.str());
        return name == "LumHooksSystemGlyph" ? system : previous(name);
    });
    restore.keep(previous);

    EXPECT_EQ(appkit::Image::imageNamed("LumHooksSystemGlyph").get(), system.get());
    EXPECT_FALSE(appkit::Image::imageNamed("LumHooksNoSuchGlyph")); // the default finds no kit bundle image
    auto named = appkit::Image::initWithSize(fnd::makeSize(1, 1));
    ASSERT_TRUE(named->setName("LumHooksSystemGlyph"));
    EXPECT_EQ(appkit::Image::imageNamed("LumHooksSystemGlyph").get(), named.get());
    // Names are shared by the whole process, so this one is released before other tests run.
    named->setName("");
    // Three lookups but two entries: the third found the image registered by setName and did not
    // reach the hook.
    EXPECT_EQ(asked, (std::vector<std::string> { "LumHooksSystemGlyph", "LumHooksNoSuchGlyph" }));
    EXPECT_FALSE(appkit::Image::imageNamed(""));
}

// The application's resources come between the named images and the system
// hook. The main bundle is chosen once per process, so the lookup runs in a
// child started with FND_MAIN_BUNDLE naming a fixture bundle.
TEST(ResourcesDeathTest, ImageNamedFindsTheApplicationsResourcesBeforeTheSystemHook)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The threadsafe style starts the test program again and runs this body up to EXPECT_EXIT in
    // the child. The child thus builds a second folder under its own process id, holding the same
    // files.
    TemporaryBundle app("Application");
    app.writePNG("LumHooksAppGlyph.png", 5);
    // Widths tell the sources apart: 5 and 6 are the application's files, 9 the hook's image and 1
    // the named image. This file shares its name with the named image, which must win.
    app.writePNG("LumHooksTaken.png", 6);
    ::setenv("FND_MAIN_BUNDLE", app.path().c_str(), 1);
    // The child works out the result itself and reports it only as its exit code. The hook needs
    // no restoring, since the process ends there.
    EXPECT_EXIT(
        {
            auto system = appkit::Image::initWithSize(fnd::makeSize(9, 9));
            appkit::hooks::findSystemImageNamed().replace([&](const fnd::String&) { return system; });
            auto taken = appkit::Image::initWithSize(fnd::makeSize(1, 1));
            taken->setName("LumHooksTaken");
            auto found = appkit::Image::imageNamed("LumHooksAppGlyph");
            const bool ok = found && found->size().width == 5
                && appkit::Image::imageNamed("LumHooksAppGlyph").get() == found.get() // registered under its name
                && appkit::Image::imageNamed("LumHooksTaken").get() == taken.get()     // named images first
                && appkit::Image::imageNamed("LumHooksElsewhere").get() == system.get(); // the hook last
            std::error_code ignored;
            fs::remove_all(app.path(), ignored); // the child's own fixture; its destructor never runs
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv("FND_MAIN_BUNDLE");
}

} // namespace
