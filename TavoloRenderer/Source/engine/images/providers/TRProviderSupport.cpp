// Size texts of the provider states.

#include "TavoloRenderer/Source/engine/images/providers/TRProviderSupport.hpp"

#include "fnd/Geometry.hpp"

#include <charconv>
#include <cmath>
#include <string>

namespace trproviders {

// Writes sizes as text for the saved provider states and reads them back strictly, giving no size
// unless the whole text fits the form.
fnd::String sizeText(TRFloatSize size) { return fnd::stringFromSize(fnd::Size { size.width, size.height }); }

std::optional<TRFloatSize> parseSizeText(std::string_view text)
{
    // The shortest text that can pass, such as "{1,2}", has five characters.
    if (text.size() < 5 || text.size() > 128 || text.front() != '{' || text.back() != '}')
        return std::nullopt;
    std::string_view inner = text.substr(1, text.size() - 2);
    size_t comma = inner.find(',');
    if (comma == std::string_view::npos || inner.find(',', comma + 1) != std::string_view::npos)
        return std::nullopt;
    auto number = [](std::string_view part, float* out) {
        while (!part.empty() && part.front() == ' ')
            part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ')
            part.remove_suffix(1);
        // std::from_chars does not accept a leading plus sign, so it is taken off first.
        if (!part.empty() && part.front() == '+')
            part.remove_prefix(1);
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *out);
        // The number must use up its whole part, so "{3x, 4}" is refused; the finite test is
        // needed because from_chars also reads "inf" and "nan".
        return !part.empty() && ec == std::errc() && end == part.data() + part.size() && std::isfinite(*out);
    };
    TRFloatSize size;
    if (!number(inner.substr(0, comma), &size.width) || !number(inner.substr(comma + 1), &size.height))
        return std::nullopt;
    return size;
}

} // namespace trproviders
