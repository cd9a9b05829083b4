// libFuzzer target over archived text attributes: bytes are unarchived under
// the class allow-list of attributed strings with colours, fonts, paragraph
// styles, tabs and shadows; whatever decodes is archived again and, for an
// attributed string, laid out. Not part of the ctest run; `make fuzz` builds
// it (see README).

#include "appkit/Color.hpp"
#include "appkit/Font.hpp"
#include "appkit/LayoutManager.hpp"
#include "appkit/ParagraphStyle.hpp"
#include "appkit/Shadow.hpp"
#include "appkit/TextContainer.hpp"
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

namespace {

[[maybe_unused]] const std::string& kFuzzFontConfig = appkit::testing::testFontConfig();

} // namespace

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
