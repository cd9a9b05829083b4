// Fonts: a face at a size, its metrics and measuring.

#include "cg/Font.hpp"

#include "fnd/ClassInfo.hpp"
#include "platform/graphics/src/text/FontFace.hpp"

#include <cmath>

FND_DEFINE_CLASS_NAMED(cg::Font, "CGFont", nullptr)

namespace cg {

fnd::Ref<Font> Font::create(std::string_view name, double size)
{
    if (!std::isfinite(size) || size <= 0)
        return nullptr;
    const detail::FontFace* face = nullptr;
    {
        std::lock_guard<std::mutex> hold(detail::textLock());
        face = detail::fontFaceNamed(name);
    }
    if (!face)
        return nullptr;
    auto font = fnd::Ref<Font>::adopt(new Font());
    font->name_ = fnd::String(name);
    font->size_ = size;
    font->face_ = face;
    return font;
}

fnd::String Font::faceName() const
{
    return fnd::String(face_->style.empty() ? face_->family : face_->family + " " + face_->style);
}

double Font::ascent() const noexcept { return face_->ascender * size_ / face_->unitsPerEm; }

double Font::descent() const noexcept { return face_->descender * size_ / face_->unitsPerEm; }

double Font::leading() const noexcept { return face_->lineGap * size_ / face_->unitsPerEm; }

double Font::advanceOfString(std::string_view utf8) const { return detail::shapeText(*face_, utf8, size_).advance; }

} // namespace cg
