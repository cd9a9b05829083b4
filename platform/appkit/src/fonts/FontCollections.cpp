// Font collections: built-in and per-user, kept in a property list.

#include "appkit/FontCollections.hpp"

#include "appkit/FontManager.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Array.hpp"
#include "fnd/AtomicFile.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/UserDefaults.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

// Keeps named lists of font descriptors: user collections live in user_ and are mirrored to an XML
// property list, while the two built-in ones are worked out from the font manager at each query
// and never stored. Loading drops unusable entries, so the other methods can count on unique names
// and descriptors that have a family. The editing methods check the name, change a copy of user_
// and hand it to save, which writes the whole file and puts the old list back if that fails. The
// family and descriptor queries then match the stored descriptors against the faces installed at
// that moment.
FND_DEFINE_CLASS_NAMED(appkit::FontCollections, "_NSFontCollections", nullptr)

namespace appkit {
namespace {

constexpr int kFileVersion = 1;
/// Largest collections file read.
constexpr size_t kMaxFileBytes = size_t(4) << 20;

// A family counts as installed once the font manager lists a member for it; that lookup ignores
// letter case.
bool isInstalledFamily(const fnd::String& family)
{
    return !FontManager::sharedFontManager().availableMembersOfFontFamily(family.utf8()).empty();
}

// The length limit is in UTF-8 bytes, not characters, so an "é" uses two. Names with the built-in
// prefix are refused, which keeps a user collection from hiding a built-in one.
bool isUsableName(const fnd::String& name)
{
    return !name.isEmpty() && name.utf8().size() <= kMaxFontCollectionNameLength
        && !FontCollections::isBuiltInCollectionName(name);
}

std::vector<fnd::String> builtInFamilies(const fnd::String& name)
{
    std::vector<fnd::String> families = FontManager::sharedFontManager().availableFontFamilies();
    // The name is not checked here: anything but the fixed-width name gets the full family list.
    // That is why familyNamesForCollection asks hasCollection first.
    if (name != fnd::String(kFixedWidthCollection))
        return families;
    std::vector<fnd::String> fixed;
    for (const fnd::String& family : families)
        for (const FontManager::Member& m : FontManager::sharedFontManager().availableMembersOfFontFamily(family.utf8()))
            if (m.traits & NSFixedPitchFontMask) {
                fixed.push_back(family);
                break;
            }
    return fixed;
}

} // namespace

FontCollections& FontCollections::shared()
{
    // The static initialiser runs once, on the first call. leak gives up the reference, so the
    // object lives until the process ends and the returned reference stays valid.
    static FontCollections* collections = [] {
        fnd::String path(fnd::UserDefaults::defaultsFolder().str() + "/" + std::string(kFontCollectionsFileName));
        return createWithFile(path).leak();
    }();
    return *collections;
}

// Hands back an object even when nothing can be read; user_ is then empty. The path is stored
// before any early return because save needs it to create the file later.
fnd::Ref<FontCollections> FontCollections::createWithFile(const fnd::String& path)
{
    auto collections = fnd::Ref<FontCollections>::adopt(new FontCollections());
    collections->path_ = path;
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path.str(), ec);
    if (ec)
        return collections; // no file yet: no user collections
    // The size is checked before the file is loaded into memory. A file of exactly 4194304 bytes
    // is still read.
    if (size > kMaxFileBytes) {
        fnd::log("FontCollections: %s is larger than %zu bytes; none of its collections are read", path, kMaxFileBytes);
        return collections;
    }
    fnd::Ref<fnd::Data> data = fnd::Data::dataWithContentsOfFile(path);
    if (data)
        collections->user_ = parseCollectionsFile(data->bytes(), data->length());
    return collections;
}

// Turns the file's bytes into collections, dropping bad entries one at a time instead of rejecting
// the whole file. Only a root without a "collections" array gives an empty result straight away.
std::vector<FontCollections::Collection> FontCollections::parseCollectionsFile(const void* bytes, size_t length)
{
    std::vector<Collection> result;
    fnd::String error;
    fnd::Value root = fnd::plist::read(bytes, length, fnd::plist::Mutability::Immutable, nullptr, &error);
    fnd::Ref<fnd::Dictionary> dictionary = root.asDictionary();
    fnd::Ref<fnd::Array> list = dictionary ? dictionary->objectForKey(fnd::String("collections")).asArray() : nullptr;
    if (!list) {
        fnd::log("FontCollections: the collections file holds no collections; none are read");
        return result;
    }
    size_t skipped = 0;
    for (const fnd::Value& value : *list) {
        fnd::Ref<fnd::Dictionary> entry = value.asDictionary();
        fnd::Value name = entry ? entry->objectForKey(fnd::String("name")) : fnd::Value();
        // The type is tested before the text is used. Of two entries with the same name the first
        // wins: a second "Web" is counted as skipped, and its descriptors are not merged into the
        // first.
        if (!name.isString() || !isUsableName(name.asString())
            || std::any_of(result.begin(), result.end(), [&](const Collection& c) { return c.name == name.asString(); })) {
            ++skipped;
            continue;
        }
        Collection collection { name.asString(), {} };
        // An entry without a descriptors array is not an error; it becomes an empty collection, as
        // addCollection creates.
        if (fnd::Ref<fnd::Array> descriptors = entry->objectForKey(fnd::String("descriptors")).asArray()) {
            for (const fnd::Value& d : *descriptors) {
                fnd::Ref<fnd::Dictionary> attributes = d.asDictionary();
                fnd::Ref<FontDescriptor> descriptor
                    = attributes ? FontDescriptor::fontDescriptorWithFontAttributes(*attributes) : nullptr;
                // Lookup, removal and saving all go by family, so a descriptor without one is
                // dropped. This continue belongs to the inner loop: the collection itself is kept.
                if (!descriptor || descriptor->family().isEmpty()) {
                    ++skipped;
                    continue;
                }
                collection.descriptors.push_back(std::move(descriptor));
            }
        }
        result.push_back(std::move(collection));
    }
    if (skipped)
        fnd::log("FontCollections: %zu malformed entries of the collections file skipped", skipped);
    return result;
}

// Built-in names come first, then user collections in stored order. A rename keeps its place in
// that order.
std::vector<fnd::String> FontCollections::collectionNames() const
{
    std::vector<fnd::String> names { fnd::String(kAllFontsCollection), fnd::String(kFixedWidthCollection) };
    for (const Collection& c : user_)
        names.push_back(c.name);
    return names;
}

// Tests the prefix alone, so it can be true for a name that belongs to no collection;
// hasCollection answers whether one exists.
bool FontCollections::isBuiltInCollectionName(const fnd::String& name)
{
    return name.utf8().starts_with(kBuiltInFontCollectionPrefix);
}

fnd::String FontCollections::displayNameForCollection(const fnd::String& name)
{
    if (name == fnd::String(kAllFontsCollection))
        return fnd::String("All Fonts");
    if (name == fnd::String(kFixedWidthCollection))
        return fnd::String("Fixed Width");
    return name;
}

// The pointer leads into user_ and must not be kept across save, which replaces that vector.
// Built-in names give null, since isUsableName keeps them out of user_.
const FontCollections::Collection* FontCollections::find(const fnd::String& name) const
{
    for (const Collection& c : user_)
        if (c.name == name)
            return &c;
    return nullptr;
}

bool FontCollections::hasCollection(const fnd::String& name) const
{
    return name == fnd::String(kAllFontsCollection) || name == fnd::String(kFixedWidthCollection) || find(name);
}

// Null means there is no such collection; otherwise the dictionary holds just the read-only flag.
fnd::Ref<fnd::Dictionary> FontCollections::attributesForCollection(const fnd::String& name) const
{
    if (!hasCollection(name))
        return nullptr;
    return fnd::Dictionary::create({ { fnd::String(NSFontPanelReadOnly), isBuiltInCollectionName(name) } });
}

// Anything not found in user_ is read-only, which covers unknown names as well as the built-in
// ones.
bool FontCollections::isReadOnly(const fnd::String& name) const { return !find(name); }

// Installs the new list and writes it out, or restores the old one and returns false, so memory
// does not run ahead of the file. The argument must be a separate vector: passing user_ itself
// would empty it in the first line.
bool FontCollections::save(const std::vector<Collection>& collections)
{
    std::vector<Collection> previous = std::move(user_);
    // The new list has to be in place before fileContents runs, because that method serialises
    // user_.
    user_ = collections;
    fnd::Ref<fnd::Data> bytes = fileContents();
    fnd::Ref<fnd::Error> error;
    // The user's defaults folder may not exist yet on a first save.
    std::error_code ignored;
    // The result is ignored because a folder that is still absent makes the write below fail, and
    // the failure is reported there.
    std::filesystem::create_directories(std::filesystem::path(path_.str()).parent_path(), ignored);
    if (!bytes || !fnd::fs::writeFileAtomically(path_, bytes->bytes(), bytes->length(), &error)) {
        fnd::log("FontCollections: the collections could not be saved to %s (%s); nothing changed", path_,
            error ? error->localizedDescription() : fnd::String("not a property list"));
        user_ = std::move(previous);
        return false;
    }
    return true;
}

bool FontCollections::addCollection(const fnd::String& name)
{
    if (!isUsableName(name) || hasCollection(name))
        return false;
    std::vector<Collection> next = user_;
    next.push_back({ name, {} });
    return save(next);
}

bool FontCollections::removeCollection(const fnd::String& name)
{
    if (!find(name))
        return false;
    std::vector<Collection> next;
    for (const Collection& c : user_)
        if (c.name != name)
            next.push_back(c);
    return save(next);
}

// Renaming a collection to its present name returns false, because hasCollection already finds the
// new name.
bool FontCollections::renameCollection(const fnd::String& name, const fnd::String& newName)
{
    if (!find(name) || !isUsableName(newName) || hasCollection(newName))
        return false;
    std::vector<Collection> next = user_;
    for (Collection& c : next)
        if (c.name == name)
            c.name = newName;
    return save(next);
}

// Skips descriptors that are null or have no family and still saves the rest. False means an
// unknown collection or a failed save, not that a descriptor was skipped.
bool FontCollections::addFontDescriptors(const std::vector<fnd::Ref<FontDescriptor>>& descriptors, const fnd::String& collection)
{
    if (!find(collection))
        return false;
    std::vector<Collection> next = user_;
    for (Collection& c : next) {
        if (c.name != collection)
            continue;
        for (const fnd::Ref<FontDescriptor>& d : descriptors) {
            if (!d || d->family().isEmpty())
                continue;
            // Compares against the list as it grows, so duplicates within the same call are caught
            // too. isEqual looks at all attributes: Courier at size 12 and Courier without a size
            // are both kept.
            if (std::none_of(c.descriptors.begin(), c.descriptors.end(), [&](const auto& kept) { return kept->isEqual(*d); }))
                c.descriptors.push_back(d);
        }
    }
    return save(next);
}

bool FontCollections::removeFontDescriptors(const std::vector<fnd::Ref<FontDescriptor>>& descriptors, const fnd::String& collection)
{
    if (!find(collection))
        return false;
    std::vector<Collection> next = user_;
    for (Collection& c : next) {
        if (c.name != collection)
            continue;
        // A descriptor without a face stands for its whole family. With Courier Regular and
        // Courier Bold stored, removing plain Courier erases both, while removing Courier Bold
        // leaves Courier Regular.
        std::erase_if(c.descriptors, [&](const fnd::Ref<FontDescriptor>& kept) {
            return std::any_of(descriptors.begin(), descriptors.end(), [&](const fnd::Ref<FontDescriptor>& gone) {
                if (!gone)
                    return false;
                if (gone->face().isEmpty() && gone->family() == kept->family())
                    return true;
                return gone->family() == kept->family() && gone->face() == kept->face();
            });
        });
    }
    return save(next);
}

std::vector<fnd::String> FontCollections::familyNamesForCollection(const fnd::String& collection) const
{
    // Names with the built-in prefix are settled here and do not reach the user list; one that
    // matches no collection gives an empty result.
    if (isBuiltInCollectionName(collection))
        return hasCollection(collection) ? builtInFamilies(collection) : std::vector<fnd::String> {};
    const Collection* c = find(collection);
    if (!c)
        return {};
    // The set sorts the names and merges several faces of one family. Families that are not
    // installed are left out of the answer but stay in the collection, so they show up again once
    // installed.
    std::set<fnd::String> families;
    for (const fnd::Ref<FontDescriptor>& d : c->descriptors)
        if (isInstalledFamily(d->family()))
            families.insert(d->family());
    return { families.begin(), families.end() };
}

// Makes one descriptor for each installed face that the collection covers. An empty family asks
// for all its families.
std::vector<fnd::Ref<FontDescriptor>> FontCollections::fontDescriptorsForFamily(
    const fnd::String& family, const fnd::String& collection) const
{
    std::vector<fnd::Ref<FontDescriptor>> result;
    std::vector<fnd::String> families = familyNamesForCollection(collection);
    // Null for a built-in collection, in which case no face filter applies below.
    const Collection* user = find(collection);
    for (const fnd::String& name : families) {
        if (!family.isEmpty() && name != family)
            continue;
        // A user collection that names faces of the family keeps to those.
        std::set<fnd::String> faces;
        // Descriptors without a face add nothing to the set. If it stays empty, all members of the
        // family pass.
        if (user)
            for (const fnd::Ref<FontDescriptor>& d : user->descriptors)
                if (d->family() == name && !d->face().isEmpty())
                    faces.insert(d->face());
        for (const FontManager::Member& m : FontManager::sharedFontManager().availableMembersOfFontFamily(name.utf8())) {
            if (!faces.empty() && !faces.count(m.styleName))
                continue;
            result.push_back(FontDescriptor::fontDescriptorWithFontAttributes(*fnd::Dictionary::create({
                { fnd::String(NSFontFamilyAttribute), name }, { fnd::String(NSFontFaceAttribute), m.styleName },
                { fnd::String(NSFontNameAttribute), m.fontName } })));
        }
    }
    return result;
}

// Writes the layout parseCollectionsFile reads, so the keys in both must change together. Of each
// descriptor only family and face are stored; font name and size are not.
fnd::Ref<fnd::Data> FontCollections::fileContents() const
{
    auto list = fnd::Array::createMutable();
    for (const Collection& c : user_) {
        auto descriptors = fnd::Array::createMutable();
        for (const fnd::Ref<FontDescriptor>& d : c.descriptors) {
            auto attributes = fnd::Dictionary::createMutable();
            attributes->setObject(d->family(), fnd::String(NSFontFamilyAttribute));
            // A missing face means the whole family, so the key is left out instead of being
            // written as an empty string.
            if (!d->face().isEmpty())
                attributes->setObject(d->face(), fnd::String(NSFontFaceAttribute));
            descriptors->addObject(fnd::Value(attributes));
        }
        list->addObject(fnd::Value(fnd::Dictionary::create({ { fnd::String("name"), c.name },
            { fnd::String("descriptors"), fnd::Value(descriptors) } })));
    }
    fnd::Value root(fnd::Dictionary::create({ { fnd::String("version"), kFileVersion }, { fnd::String("collections"), fnd::Value(list) } }));
    return fnd::plist::write(root, fnd::plist::Format::XML);
}

} // namespace appkit
