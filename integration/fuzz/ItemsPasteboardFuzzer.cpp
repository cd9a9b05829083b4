// The host's pasteboards and saved item records as the get-items action
// reads them: the bytes become the property list of the image type, then of
// the folder type, then the saved "items" of a reopened action. Entries of
// the wrong shape are skipped; nothing crashes and every record kept has a
// string "kind".
#include "integration/getitems/GetLumetraItemsAction.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/PropertyList.hpp"

#include <cstddef>
#include <cstdint>

namespace {

void checkRecords(const fnd::Ref<fnd::Array>& records)
{
    if (!records)
        return;
    for (size_t i = 0; i < records->count(); ++i) {
        auto record = records->objectAtIndex(i).as<fnd::Dictionary>();
        if (!record || !record->objectForKey(fnd::Value("kind")).isString())
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static auto board = appkit::Pasteboard::pasteboardWithName("org.lumetra.fuzz.items");
    auto action = fnd::make<GetLumetraItemsAction>();
    if (!action->initWithDefinition(fnd::Dictionary::create(), nullptr))
        __builtin_trap();
    auto data = fnd::Data::create(bytes, size);
    for (std::string_view type : { kLumetraImageDataListPboardType, kLumetraAlbumDataListPboardType }) {
        board->declareTypes({ fnd::String(type) }, nullptr);
        board->setData(*data, fnd::String(type));
        checkRecords(action->itemsFromPasteboard(*board, {}));
    }
    const fnd::Value saved = fnd::plist::read(*data);
    if (auto list = saved.as<fnd::Array>()) {
        action->setParameters(fnd::Dictionary::create({ { fnd::Value("items"), saved } }));
        checkRecords(action->items());
        (void)action->archive();
    }
    return 0;
}
