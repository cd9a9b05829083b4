// Vectors and colours: construction, equality and the text forms.

#include "ci/Color.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"

#include <charconv>
#include <cmath>
#include <functional>
#include <string>

// Implements immutable-style vectors of two to four finite doubles and RGBA colours with an
// optional colour space, along with their text forms. The vector factories end in one checking
// function, and parsed colours end in the component factory, so non-finite numbers are refused
// whichever way they arrive. Both types share the number parser and the shortest-form writer,
// which together let a number survive a trip through text. Equality and hashing are kept in step,
// including for negative zero.
FND_DEFINE_CLASS_NAMED(ci::Vector, "CIVector", nullptr)
FND_DEFINE_CLASS_NAMED(ci::Color, "CIColor", nullptr)

namespace ci {

namespace detail {

// Without a precision argument, to_chars writes the fewest digits that still read back as the same
// double: 0.1 becomes "0.1", not a long expansion.
void appendShortest(std::string& out, double v)
{
    if (v == 0)
        v = 0; // no "-0"
    // The longest shortest-form double takes 24 characters, as in "-2.2250738585072014e-308", so
    // the conversion cannot run out of room and its error code is not consulted.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Reads up to max numbers separated by runs of blanks or commas, so "1, 2" and "1 2" are alike.
// Text with no numbers succeeds with a count of zero, so callers must check the count. After a
// failure, out may already hold the numbers read before it.
bool parseNumbers(std::string_view text, double* out, size_t max, size_t& count)
{
    count = 0;
    size_t i = 0;
    auto isSeparator
        = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; };
    while (true) {
        while (i < text.size() && isSeparator(text[i]))
            ++i;
        if (i == text.size())
            return true;
        // Tested only once more text is known to follow, so a fifth number in a four-number buffer
        // fails instead of being dropped or written past the end.
        if (count == max)
            return false;
        const char* begin = text.data() + i;
        // from_chars does not accept a leading plus sign, so it is stepped over here.
        if (*begin == '+')
            ++begin;
        double v = 0;
        auto r = std::from_chars(begin, text.data() + text.size(), v);
        // from_chars accepts "inf" and "nan" as valid numbers, hence the separate finite test.
        if (r.ec != std::errc() || !std::isfinite(v))
            return false;
        i = size_t(r.ptr - text.data());
        // A number must end at a separator or at the end of the text: "1.5x" stops at the x and is
        // refused.
        if (i < text.size() && !isSeparator(text[i]))
            return false;
        out[count++] = v;
    }
}

} // namespace detail

namespace {

constexpr size_t kTextLimitVectorColor = 256;

std::string_view trimVectorColorText(std::string_view t)
{
    while (!t.empty()
        && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r'))
        t.remove_prefix(1);
    while (
        !t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r'))
        t.remove_suffix(1);
    return t;
}

size_t hashDoublesVectorColor(const double* v, size_t n)
{
    // Starting from the count lets it take part in the hash along with the values.
    size_t h = n;
    // Zero and negative zero compare equal in isEqual but differ in bits, so both are hashed as
    // 0.0.
    for (size_t i = 0; i < n; ++i)
        h = h * 31 + std::hash<double>()(v[i] == 0 ? 0.0 : v[i]);
    return h;
}

} // namespace

// Accepts two to four finite values and gives null for anything else. The values are copied, so
// the caller's array need not outlive the call.
fnd::Ref<Vector> Vector::create(const double* values, size_t count)
{
    if (count < 2 || count > 4 || !values)
        return nullptr;
    auto v = fnd::Ref<Vector>::adopt(new Vector());
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i]))
            return nullptr;
        v->v_[i] = values[i];
    }
    v->count_ = count;
    return v;
}

fnd::Ref<Vector> Vector::vectorWithXY(double x, double y)
{
    double v[] = { x, y };
    return create(v, 2);
}

fnd::Ref<Vector> Vector::vectorWithXYZ(double x, double y, double z)
{
    double v[] = { x, y, z };
    return create(v, 3);
}

fnd::Ref<Vector> Vector::vectorWithXYZW(double x, double y, double z, double w)
{
    double v[] = { x, y, z, w };
    return create(v, 4);
}

fnd::Ref<Vector> Vector::vectorWithRect(const cg::Rect& rect)
{
    return vectorWithXYZW(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
}

fnd::Ref<Vector> Vector::vectorWithPoint(cg::Point point) { return vectorWithXY(point.x, point.y); }

fnd::Ref<Vector> Vector::vectorWithString(std::string_view text)
{
    if (text.size() > kTextLimitVectorColor)
        return nullptr;
    text = trimVectorColorText(text);
    // The brackets are mandatory for vectors. The length test also keeps the subtraction of two
    // below from wrapping around.
    if (text.size() < 2 || text.front() != '[' || text.back() != ']')
        return nullptr;
    double v[4];
    size_t n = 0;
    if (!detail::parseNumbers(text.substr(1, text.size() - 2), v, 4, n))
        return nullptr;
    // Too few numbers are caught by create: "[0 0.5 1]" gives three components, while "[]" and
    // "[1]" give null.
    return create(v, n);
}

fnd::String Vector::stringRepresentation() const
{
    std::string s = "[";
    for (size_t i = 0; i < count_; ++i) {
        if (i)
            s += ' ';
        detail::appendShortest(s, v_[i]);
    }
    s += ']';
    return fnd::String(std::move(s));
}

bool Vector::isEqual(const fnd::Object& other) const
{
    auto* o = dynamic_cast<const Vector*>(&other);
    if (!o || o->count_ != count_)
        return false;
    for (size_t i = 0; i < count_; ++i)
        if (o->v_[i] != v_[i])
            return false;
    return true;
}

size_t Vector::hash() const { return hashDoublesVectorColor(v_.data(), count_); }

fnd::Ref<Color> Color::colorWithRed(
    double r, double g, double b, double a, fnd::Ref<cg::ColorSpace> space)
{
    if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b) || !std::isfinite(a))
        return nullptr;
    auto c = fnd::Ref<Color>::adopt(new Color());
    c->r_ = r;
    c->g_ = g;
    c->b_ = b;
    c->a_ = a;
    c->space_ = std::move(space);
    return c;
}

fnd::Ref<Color> Color::colorWithString(std::string_view text)
{
    if (text.size() > kTextLimitVectorColor)
        return nullptr;
    text = trimVectorColorText(text);
    // Brackets are optional for colours. A lone "[" fails the closing test, so the text has at
    // least two characters when both ends are cut off.
    if (!text.empty() && text.front() == '[') {
        if (text.back() != ']')
            return nullptr;
        text = text.substr(1, text.size() - 2);
    }
    double v[4];
    size_t n = 0;
    // Three numbers make an opaque colour and four supply the alpha: "1 0.5 0" is read with alpha
    // 1.
    if (!detail::parseNumbers(text, v, 4, n) || n < 3)
        return nullptr;
    return colorWithRed(v[0], v[1], v[2], n == 4 ? v[3] : 1.0);
}

// Writes the four components without brackets and leaves out the colour space, so the text alone
// cannot restore a colour that has one.
fnd::String Color::stringRepresentation() const
{
    std::string s;
    const double c[] = { r_, g_, b_, a_ };
    for (int i = 0; i < 4; ++i) {
        if (i)
            s += ' ';
        detail::appendShortest(s, c[i]);
    }
    return fnd::String(std::move(s));
}

bool Color::isEqual(const fnd::Object& other) const
{
    auto* o = dynamic_cast<const Color*>(&other);
    if (!o || o->r_ != r_ || o->g_ != g_ || o->b_ != b_ || o->a_ != a_)
        return false;
    // Two colours without a space match, but one with a space never equals one without, even if
    // their components agree.
    if (!space_ || !o->space_)
        return !space_ && !o->space_;
    return space_->isEqual(*o->space_);
}

// The space is left out, which keeps equal colours on equal hashes; colours differing only in
// space simply collide.
size_t Color::hash() const
{
    const double c[] = { r_, g_, b_, a_ };
    return hashDoublesVectorColor(c, 4);
}

} // namespace ci
