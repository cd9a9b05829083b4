// The gallery's view identifiers.
#include "publishing/gallery/common/KVWSkyvaultViewIdentifiers.hpp"

#include <charconv>

namespace {

// Maps an asset class name to its numeric view identifier and its type text. The lookups go
// through find() on one constant table; the configuration's "viewIdentifiers" dictionary can
// replace the number but not the type. The string form prints the numeric result, so an unknown
// class gives "0".
struct AssetClass {
    std::string_view name;
    const char* key; // in "viewIdentifiers"
    uint64_t fallback;
    const char* type;
};

// Movie and slideshow share the "movie" key, so one configured number changes both.
constexpr AssetClass kAssetClasses[] = {
    { SkyvaultViewIdentifierIndex, "index", 1, nullptr },
    { SkyvaultViewIdentifierAlbumPixora, "album", 2, "Album" },
    { SkyvaultViewIdentifierPhoto, "asset", 3, "Photo" },
    { SkyvaultViewIdentifierVideo, "pixora.video", 4, "Video" },
    { SkyvaultViewIdentifierMovie, "movie", 5, "Movie" },
    { SkyvaultViewIdentifierSlideshow, "movie", 5, "Slideshow" },
    { SkyvaultViewIdentifierAlbumLumetra, "lumetra.album", 6, "Album" },
};

const AssetClass* find(std::string_view name)
{
    for (const AssetClass& c : kAssetClasses)
        if (c.name == name)
            return &c;
    return nullptr;
}

} // namespace

uint64_t KVWViewIdentifierForAssetClass(std::string_view assetClass, const fnd::Dictionary* configuration)
{
    const AssetClass* c = find(assetClass);
    if (!c)
        return 0;
    if (configuration)
        if (auto table = configuration->objectForKey(fnd::String("viewIdentifiers")).asDictionary()) {
            fnd::Value value = table->objectForKey(fnd::String(c->key));
            // A number, or its decimal text; anything else keeps the default.
            if (value.isNumber() && value.integerValue() >= 0)
                return uint64_t(value.integerValue());
            if (value.isString()) {
                // Kept in a local because text only views its characters.
                const fnd::String held = value.stringValue();
                std::string_view text = held.utf8();
                uint64_t number = 0;
                auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
                // The whole text must be a number in range: "12" is taken, while "12a", "-1" and
                // an overflowing number keep the default.
                if (error == std::errc() && end == text.data() + text.size() && !text.empty())
                    return number;
            }
        }
    return c->fallback;
}

fnd::String KVWViewIdentifierStringForAssetClass(std::string_view assetClass, const fnd::Dictionary* configuration)
{
    return fnd::String(std::to_string(KVWViewIdentifierForAssetClass(assetClass, configuration)));
}

std::optional<fnd::String> KVWAssetTypeStringForAssetClass(std::string_view assetClass)
{
    const AssetClass* c = find(assetClass);
    // The index class is in the table without a type, so it gives nullopt just as an unknown name
    // does.
    if (!c || !c->type)
        return std::nullopt;
    return fnd::String(c->type);
}
