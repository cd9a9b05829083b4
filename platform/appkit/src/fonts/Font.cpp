// Fonts: names resolved through cg's matching, sizes checked.

#include "appkit/Font.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"
#include "fnd/Log.hpp"

#include <cmath>
#include <functional>

FND_DEFINE_CLASS_NAMED(appkit::Font, "NSFont", nullptr)

namespace appkit {
namespace {

constexpr double kFontMaxSize = 100000;

fnd::Ref<Font> fontRefuseSize(std::string_view name, double size)
{
    fnd::log("NSFont: size %@ refused for \"%@\"", fnd::String(std::to_string(size)), fnd::String(name));
    return nullptr;
}

} // namespace

bool isValidFontSize(double size) noexcept { return std::isfinite(size) && size > 0 && size < kFontMaxSize; }

fnd::Ref<Font> Font::fontWithName(std::string_view name, double size)
{
    if (!isValidFontSize(size))
        return fontRefuseSize(name, size);
    const auto match = cg::Font::match(name);
    if (!match || match->resolution == cg::FontResolution::Substituted)
        return nullptr;
    return fontWithFile(match->file.utf8(), match->index, size);
}

fnd::Ref<Font> Font::fontWithFile(std::string_view path, int index, double size)
{
    if (!isValidFontSize(size))
        return fontRefuseSize(path, size);
    auto face = cg::Font::createWithFile(path, index, size);
    if (!face)
        return nullptr;
    auto font = fnd::Ref<Font>::adopt(new Font());
    font->name_ = face->postScriptName();
    font->font_ = std::move(face);
    return font;
}

fnd::Ref<Font> Font::systemFontOfSize(double size) { return fontWithName("LiberationSans", size); }

fnd::Ref<Font> Font::boldSystemFontOfSize(double size) { return fontWithName("LiberationSans-Bold", size); }

fnd::Ref<Font> Font::fontWithSize(double size) const
{
    return fontWithFile(font_->file().utf8(), font_->faceIndex(), size);
}

bool Font::isEqual(const fnd::Object& other) const
{
    const auto* font = dynamic_cast<const Font*>(&other);
    return font && font->name_ == name_ && font->pointSize() == pointSize();
}

size_t Font::hash() const { return name_.hash() ^ std::hash<double>()(pointSize()); }

fnd::String Font::description() const { return fnd::format("\"%@ %g\"", name_, pointSize()); }

} // namespace appkit
