// Fuzzes the system panels' outside input: the same bytes as the two font
// panel defaults texts, the collections file, the three font panel
// pasteboard payloads (collection and family names as property lists, font
// descriptors as a keyed archive) and a colour list's property list. Each
// reader answers its default or what it could use: never a crash, a hang, a
// leak or a value outside the rules checked below.

#include "ProInterface/fontpanel/FontPanelDefaults.hpp"
#include "appkit/ColorList.hpp"
#include "appkit/FontCollections.hpp"
#include "appkit/FontPanel.hpp"
#include "fnd/Data.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fnd::setLogSinkForTesting([](std::string_view) { }); // refused input logs; keep the output readable
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);

    const tenebrel::SizeSliderParams params = tenebrel::parseSizeSliderParams(text);
    check(params.sizeStyle >= 0 && params.sizeStyle <= 2);
    check(params.minimum.has_value() == params.maximum.has_value());
    if (params.minimum)
        check(*params.minimum > 0 && *params.minimum < *params.maximum && *params.maximum <= tenebrel::kMaxFontPanelSliderSize);
    const tenebrel::FontPanelAttributes attributes = tenebrel::parseFontPanelAttributes(text);
    if (auto row = tenebrel::collectionRowToSelect(attributes, 8))
        check(*row < 8);

    for (const appkit::FontCollections::Collection& c : appkit::FontCollections::parseCollectionsFile(bytes, size)) {
        check(!c.name.isEmpty() && !appkit::FontCollections::isBuiltInCollectionName(c.name));
        for (const auto& descriptor : c.descriptors)
            check(descriptor && !descriptor->family().isEmpty());
    }

    const fnd::Value propertyList = fnd::plist::read(bytes, size, fnd::plist::Mutability::Immutable, nullptr, nullptr);
    for (const fnd::String& name : appkit::stringsFromPropertyList(propertyList))
        check(!name.isEmpty() && name.utf8().size() <= appkit::kMaxFontCollectionNameLength);
    double archivedSize = -1;
    for (const auto& descriptor : appkit::fontDescriptorsFromPasteboardArchive(*fnd::Data::create(bytes, size), &archivedSize))
        check(descriptor && !descriptor->family().isEmpty());
    check(archivedSize >= 0);
    if (fnd::Ref<appkit::ColorList> list = appkit::ColorList::fromPropertyList(propertyList))
        for (size_t i = 0; i < list->count(); ++i)
            check(bool(list->colorAtIndex(i)));
    return 0;
}
