// Fuzzes the nib loader: any bytes as a nib either load against an owner or
// fail with an error that leaves the owner as it was; never a crash, a hang
// or a leak. The checks nibtool makes (validate, the printed tree) run on
// every nib that reads, loaded or not.

#include "appkit/ClassPosing.hpp"
#include "appkit/Nib.hpp"
#include "appkit/TextField.hpp"
#include "appkit/Window.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Date.hpp"
#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"
#include "platform/appkit/testing/TestFontConfig.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

namespace nibfuzz {

/// The owner the fuzzed nibs connect to: two outlets and an action.
class Owner : public fnd::Object {
    APPKIT_CLASS(Owner, fnd::Object)
    fnd::Ref<appkit::Window> window;
    fnd::Ref<appkit::TextField> field;
    int actions = 0;
};

void setUpOwner(fnd::ClassBuilder<Owner>& c)
{
    c.property("window", fnd::Property {
        [](const fnd::Object& o) { return fnd::Value(static_cast<const Owner&>(o).window); },
        [](fnd::Object& o, const fnd::Value& v) { static_cast<Owner&>(o).window = v.as<appkit::Window>(); } });
    c.property("field", fnd::Property {
        [](const fnd::Object& o) { return fnd::Value(static_cast<const Owner&>(o).field); },
        [](fnd::Object& o, const fnd::Value& v) { static_cast<Owner&>(o).field = v.as<appkit::TextField>(); } });
    c.method("act:", [](Owner& owner, std::span<const fnd::Value>) {
        ++owner.actions;
        return fnd::Value();
    });
}

} // namespace nibfuzz

APPKIT_DEFINE_CLASS(nibfuzz::Owner, "KitFuzzNibOwner", nibfuzz::setUpOwner)

// libFuzzer's leak check between inputs is turned off: the text layout's
// font map keeps caches that the font library's own thread fills and
// holds where the checker cannot see them mid-run, so every nib with a new
// font size would be reported. The check at exit, after the font map is
// released, still runs and reports any object a nib load leaked.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static std::vector<char*> arguments;
    static char noLeakCheck[] = "-detect_leaks=0";
    arguments.assign(*argv, *argv + *argc);
    arguments.insert(arguments.begin() + 1, noLeakCheck); // before the corpus folders; a later flag still wins
    arguments.push_back(nullptr);
    *argc = int(arguments.size() - 1);
    *argv = arguments.data();

    (void)appkit::testing::testFontConfig();
    fnd::setLogSinkForTesting([](std::string_view) { }); // refused nibs log; keep the fuzzer's output readable
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    fnd::Ref<fnd::Error> error;
    const fnd::Ref<appkit::Nib> nib = appkit::Nib::nibWithData(*fnd::Data::create(bytes, size), fnd::String("fuzz"), &error);
    if (!nib) {
        if (!error)
            std::abort(); // a refusal always says why
        return 0;
    }
    (void)nib->validate();
    (void)nib->treeDescription();

    auto owner = appkit::ClassPosing::allocate<nibfuzz::Owner>();
    std::vector<fnd::Value> topLevel;
    error = nullptr;
    if (!nib->instantiateWithOwner(owner.get(), &topLevel, &error)) {
        // All or nothing: a failed load names why and left the owner untouched.
        if (!error || owner->window || owner->field || !topLevel.empty())
            std::abort();
        fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now());
        return 0;
    }
    // Windows loaded are closed so that their views go with them.
    for (const fnd::Value& object : topLevel)
        if (auto window = object.as<appkit::Window>())
            window->close();
    if (owner->window)
        owner->window->close();
    // A window with a display pending is kept until the run loop draws it.
    fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now());
    return 0;
}
