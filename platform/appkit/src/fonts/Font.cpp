// Fonts: names resolved through cg's matching, sizes checked.

#include "appkit/Font.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"
#include "fnd/Log.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

FND_DEFINE_CLASS_NAMED(appkit::Font, "NSFont", nullptr)

namespace appkit {
namespace {

constexpr double kFontMaxSize = 100000;

// Logs and answers null, so the factories can refuse a size in a single return.
fnd::Ref<Font> fontRefuseSize(std::string_view name, double size)
{
    fnd::log("NSFont: size %@ refused for \"%@\"", fnd::String(std::to_string(size)), fnd::String(name));
    return nullptr;
}

} // namespace

// Both bounds are exclusive: 0 and 100000 are refused, 99999.5 passes. NaN and the infinities fail
// as well.
bool isValidFontSize(double size) noexcept { return std::isfinite(size) && size > 0 && size < kFontMaxSize; }

// The strict lookup: a match that is only a substitute counts as not found and gives null.
fnd::Ref<Font> Font::fontWithName(std::string_view name, double size)
{
    if (!isValidFontSize(size))
        return fontRefuseSize(name, size);
    const auto match = cg::Font::match(name);
    if (!match || match->resolution == cg::FontResolution::Substituted)
        return nullptr;
    return fontWithFile(match->file.utf8(), match->index, size);
}

// The lenient lookup: a substitute is accepted, and if its file does not open, the first installed
// face that does is used. Null means the size was refused or no face could be opened.
fnd::Ref<Font> Font::fontWithNameOrInstalledFallback(std::string_view name, double size)
{
    if (!isValidFontSize(size))
        return fontRefuseSize(name, size);
    if (const auto match = cg::Font::match(name))
        if (auto font = fontWithFile(match->file.utf8(), match->index, size))
            return font;
    for (const cg::FontMatch& face : cg::installedFaces())
        if (auto font = fontWithFile(face.file.utf8(), face.index, size))
            return font;
    return nullptr;
}

namespace {

constexpr std::string_view kDefaultTextFontFamily = "Helvetica";
constexpr double kDefaultTextFontSize = 12;

// The default text font, remade when fonts are activated or the family changes.
struct DefaultTextFont {
    // Guards the three fields below.
    std::mutex mutex;
    std::string family { kDefaultTextFontFamily };
    // Marks the slot as not filled for any real generation.
    uint64_t generation = UINT64_MAX;
    fnd::Ref<Font> font;
};

// A function-local static is built on first use, and C++ makes that safe across threads.
DefaultTextFont& defaultTextFontSlot()
{
    static DefaultTextFont slot;
    return slot;
}

} // namespace

fnd::Ref<Font> Font::defaultTextFont()
{
    DefaultTextFont& slot = defaultTextFontSlot();
    // Read before the search: if fonts change meanwhile, the older number is stored and the next
    // call searches again.
    const uint64_t generation = cg::fontGeneration();
    std::string family;
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        // A null font never counts as cached, so a failed search is repeated on the next call.
        if (slot.font && slot.generation == generation)
            return slot.font;
        family = slot.family;
    }
    // Found outside the lock: matching reads fontconfig and opens files.
    auto font = fontWithNameOrInstalledFallback(family, kDefaultTextFontSize);
    std::lock_guard<std::mutex> lock(slot.mutex);
    // The family may have been changed during the unlocked search. The font found then goes to
    // this caller but is not stored over the new setting.
    if (slot.family == family) {
        slot.font = font;
        slot.generation = generation;
    }
    return font;
}

// An empty family restores the default. The cached font is dropped here and remade on the next
// defaultTextFont call.
void Font::setDefaultTextFontFamily(std::string_view family)
{
    DefaultTextFont& slot = defaultTextFontSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.family = family.empty() ? std::string(kDefaultTextFontFamily) : std::string(family);
    slot.font = nullptr;
    slot.generation = UINT64_MAX;
}

fnd::Ref<Font> Font::fontWithFile(std::string_view path, int index, double size)
{
    if (!isValidFontSize(size))
        return fontRefuseSize(path, size);
    auto face = cg::Font::createWithFile(path, index, size);
    if (!face)
        return nullptr;
    auto font = fnd::Ref<Font>::adopt(new Font());
    // The name comes from the face that was opened, not from the name asked for, so a substitute
    // reports its own name.
    font->name_ = face->postScriptName();
    font->font_ = std::move(face);
    return font;
}

fnd::Ref<Font> Font::systemFontOfSize(double size) { return fontWithNameOrInstalledFallback("LiberationSans", size); }

fnd::Ref<Font> Font::boldSystemFontOfSize(double size)
{
    return fontWithNameOrInstalledFallback("LiberationSans-Bold", size);
}

// Reopens the same file and face index, so no name matching can lead to another face.
fnd::Ref<Font> Font::fontWithSize(double size) const
{
    return fontWithFile(font_->file().utf8(), font_->faceIndex(), size);
}

// Compares name and size, not files: the same face opened from two paths counts as equal. hash
// must use the same two fields, so that equal fonts hash alike.
bool Font::isEqual(const fnd::Object& other) const
{
    const auto* font = dynamic_cast<const Font*>(&other);
    return font && font->name_ == name_ && font->pointSize() == pointSize();
}

size_t Font::hash() const { return name_.hash() ^ std::hash<double>()(pointSize()); }

fnd::String Font::description() const { return fnd::format("\"%@ %g\"", name_, pointSize()); }

} // namespace appkit
