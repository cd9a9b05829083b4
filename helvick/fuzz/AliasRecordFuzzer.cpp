// libFuzzer target: outside bytes as archived alias records (a keyed archive
// and the bare record), and as colour text. Refused input answers nil;
// nothing may crash or allocate without bound.

#include "helvick/files/FileAlias.hpp"
#include "helvick/graphics/NSColorConversion.hpp"

#include "fnd/KeyedUnarchiver.hpp"

#include <cstdlib>
#include <string_view>

namespace {

void exerciseAlias(const fnd::Ref<FileAlias>& alias)
{
    if (!alias)
        return;
    auto description = alias->descriptionDictionary();
    if (!description || description->count() != 16)
        std::abort();
    (void)alias->path();
    auto record = alias->recordData();
    auto again = record ? FileAlias::aliasWithRecordData(*record) : nullptr;
    if (!again)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length)
{
    auto data = fnd::Data::create(bytes, length);
    exerciseAlias(fnd::KeyedUnarchiver::unarchive(*data, { &FileAlias::staticClass() }).as<FileAlias>());
    exerciseAlias(FileAlias::aliasWithRecordData(*data));
    if (auto colour = NSColorConversion::colorFromString(std::string_view(reinterpret_cast<const char*>(bytes), length)))
        (void)NSColorConversion::string(*colour);
    return 0;
}
