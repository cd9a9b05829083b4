// libFuzzer target over archived text attributes: bytes are unarchived under
// the class allow-list of attributed strings with colours, fonts, paragraph
// styles, tabs and shadows; whatever decodes is archived again and, for an
// attributed string, laid out. Not part of the ctest run; `make fuzz` builds
// it (see README). With TEXT_ARCHIVE_FUZZER_SEEDS set to a folder, the
// first run writes archives of a few attributed strings there as seeds and
// exits (a binary archive is out of reach of mutations from nothing).

#include "appkit/Color.hpp"
#include "appkit/Font.hpp"
#include "appkit/LayoutManager.hpp"
#include "appkit/ParagraphStyle.hpp"
#include "appkit/Shadow.hpp"
#include "appkit/TextContainer.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/TextStorage.hpp"
#include "fnd/Array.hpp"
#include "fnd/AttributedString.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "platform/appkit/testing/TestFontConfig.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

[[maybe_unused]] const std::string& kFuzzFontConfig = appkit::testing::testFontConfig();

void writeSeed(const std::string& folder, const char* name, const fnd::Value& root)
{
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(root);
    if (!data)
        return;
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data->bytes()), std::streamsize(data->length()));
}

void writeSeeds(const std::string& folder)
{
    using namespace appkit;
    auto style = MutableParagraphStyle::create();
    style->setTabStops({ TextTab::initWithType(NSRightTabStopType, 50), TextTab::initWithType(NSLeftTabStopType, 120) });
    style->setLineSpacing(2);
    auto shadow = Shadow::create();
    shadow->setShadowOffset({ -3, 4 });
    shadow->setShadowBlurRadius(2);
    shadow->setShadowColor(Color::colorWithCalibratedRed(0, 0, 1, 0.5));
    auto text = fnd::AttributedString::createMutable(fnd::String("Tab\tstop, bold run and a shadow.\nSecond line"));
    text->addAttribute(fnd::String(NSFontAttributeName), fnd::Value(Font::fontWithName("Liberation Serif", 13.5)), { 0, 12 });
    text->addAttribute(fnd::String(NSForegroundColorAttributeName),
        fnd::Value(Color::colorWithCalibratedWhite(0.5, 0.75)), { 4, 10 });
    text->addAttribute(fnd::String(NSParagraphStyleAttributeName), fnd::Value(fnd::Ref<ParagraphStyle>(style)), { 0, 30 });
    text->addAttribute(fnd::String(NSShadowAttributeName), fnd::Value(shadow), { 20, 6 });
    text->addAttribute(fnd::String(NSKernAttributeName), fnd::Value(0.5), { 0, 40 });
    writeSeed(folder, "attributed", fnd::Value(text));
    writeSeed(folder, "style", fnd::Value(fnd::Ref<ParagraphStyle>(style)));
    writeSeed(folder, "shadow", fnd::Value(shadow));
    writeSeed(folder, "colour", fnd::Value(Color::colorWithDeviceRed(1, 0.5, 0.25, 1)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* folder = std::getenv("TEXT_ARCHIVE_FUZZER_SEEDS")) {
        writeSeeds(folder);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length)
{
    auto data = fnd::Data::create(bytes, length);
    const std::vector<const fnd::ClassInfo*> allowed = { &fnd::AttributedString::staticClass(),
        &fnd::Dictionary::staticClass(), &fnd::Array::staticClass(), &appkit::Color::staticClass(),
        &appkit::Font::staticClass(), &appkit::ParagraphStyle::staticClass(), &appkit::TextTab::staticClass(),
        &appkit::Shadow::staticClass() };
    const fnd::Value root = fnd::KeyedUnarchiver::unarchive(*data, allowed);
    if (root.isNil())
        return 0;
    fnd::KeyedArchiver::archivedDataWithRootObject(root);
    if (auto text = root.as<fnd::AttributedString>()) {
        auto storage = appkit::TextStorage::initWithAttributedString(*text);
        auto manager = appkit::LayoutManager::create();
        auto container = appkit::TextContainer::initWithContainerSize({ 300, 1e7 });
        manager->addTextContainer(container);
        storage->addLayoutManager(manager);
        manager->numberOfGlyphs();
        manager->usedRectForTextContainer(*container);
    }
    return 0;
}
