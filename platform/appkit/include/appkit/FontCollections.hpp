#pragma once
// FontCollections: the font panel's collections of the font manager. Two
// built-in, read-only collections ("All Fonts": every installed family;
// "Fixed Width": the fixed-pitch ones) whose names carry the reverse-domain
// prefix kBuiltInFontCollectionPrefix, and the user's collections, kept in a
// per-user property list:
//   { "version": 1, "collections": [ { "name": text,
//       "descriptors": [ { "NSFontFamilyAttribute": text, "NSFontFaceAttribute": text }, ... ] }, ... ] }
// The file is outside data: a damaged file reads as no user collections, a
// malformed entry is skipped (both logged once per read); names are shown as
// text only, never used as a format or a path. Every change is saved at once,
// to a temporary file renamed over the old one; a failed save is logged and
// answered as false, and the collections in memory stay as they were.
// Families fontconfig does not know are never listed as installed.
// Threads: main thread (the font panel's).

#include "appkit/FontDescriptor.hpp"
#include "fnd/Data.hpp"

#include <string_view>
#include <vector>

namespace appkit {

inline constexpr std::string_view kBuiltInFontCollectionPrefix = "org.lumetra.fontcollection.";
inline constexpr std::string_view kAllFontsCollection = "org.lumetra.fontcollection.AllFonts";
inline constexpr std::string_view kFixedWidthCollection = "org.lumetra.fontcollection.FixedWidth";
/// Collection attributes: "NSFontCollectionAttributes" → { "NSFontPanelReadOnly": bool }.
inline constexpr std::string_view NSFontCollectionAttributes = "NSFontCollectionAttributes";
inline constexpr std::string_view NSFontPanelReadOnly = "NSFontPanelReadOnly";
/// The file's name in the defaults folder.
inline constexpr std::string_view kFontCollectionsFileName = "FontCollections.plist";
/// Longest collection name kept (bytes).
inline constexpr size_t kMaxFontCollectionNameLength = 256;

class FontCollections final : public fnd::Object {
    FND_CLASS(FontCollections, fnd::Object)
    struct Collection {
        fnd::String name;
        std::vector<fnd::Ref<FontDescriptor>> descriptors;
    };
    /// The user's collections in the defaults folder (read on first use).
    static FontCollections& shared();
    /// Collections kept in `path` (read now; a missing file is no collections).
    static fnd::Ref<FontCollections> createWithFile(const fnd::String& path);
    /// The user collections the file's bytes hold (the reader behind createWithFile).
    static std::vector<Collection> parseCollectionsFile(const void* bytes, size_t length);

    const fnd::String& path() const noexcept { return path_; }
    /// Built-in names first, then the user's in file order.
    std::vector<fnd::String> collectionNames() const;
    bool hasCollection(const fnd::String& name) const;
    static bool isBuiltInCollectionName(const fnd::String& name);
    /// The name shown: a built-in's title, a user collection's name as it stands.
    static fnd::String displayNameForCollection(const fnd::String& name);
    /// { "NSFontPanelReadOnly": YES } for built-ins, NO for the user's; nil for an unknown name.
    fnd::Ref<fnd::Dictionary> attributesForCollection(const fnd::String& name) const;
    bool isReadOnly(const fnd::String& name) const;

    /// A new, empty user collection; false for an empty, too long, built-in or taken name.
    bool addCollection(const fnd::String& name);
    bool removeCollection(const fnd::String& name);
    bool renameCollection(const fnd::String& name, const fnd::String& newName);
    /// Adds descriptors (families already there are kept once); false for a read-only or unknown collection.
    bool addFontDescriptors(const std::vector<fnd::Ref<FontDescriptor>>& descriptors, const fnd::String& collection);
    /// Removes the descriptors equal to these, and, for a family-only descriptor, every face of the family.
    bool removeFontDescriptors(const std::vector<fnd::Ref<FontDescriptor>>& descriptors, const fnd::String& collection);

    /// _familyNamesForCollection:: the installed families of the collection, sorted.
    std::vector<fnd::String> familyNamesForCollection(const fnd::String& collection) const;
    /// _fontDescriptorsForFamily:inCollection:: one descriptor per face of the
    /// family (every family of the collection when `family` is empty), installed faces only.
    std::vector<fnd::Ref<FontDescriptor>> fontDescriptorsForFamily(const fnd::String& family, const fnd::String& collection) const;

    /// The file's bytes for the user collections (XML property list).
    fnd::Ref<fnd::Data> fileContents() const;

private:
    FontCollections() = default;
    bool save(const std::vector<Collection>& collections);
    const Collection* find(const fnd::String& name) const;
    fnd::String path_;
    std::vector<Collection> user_;
};

} // namespace appkit
