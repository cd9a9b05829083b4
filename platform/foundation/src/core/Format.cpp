// fnd::formatArgs: the printf-style engine of stringWithFormat: and NSLog.

#include "fnd/Format.hpp"

#include "Utf.hpp"
#include "fnd/Describe.hpp"
#include "fnd/Value.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace fnd {

namespace {

struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    int width = -1;
    int precision = -1;
    enum class Length { None, HH, H, L, LL, LongDouble, Size } length = Length::None;
    char conversion = 0;
};

const FormatArg* argAt(std::span<const FormatArg> args, size_t index)
{
    return index < args.size() ? &args[index] : nullptr;
}

int64_t asSigned(const FormatArg* a)
{
    if (!a)
        return 0;
    switch (a->kind) {
    case FormatArg::Kind::Signed:
        return a->i;
    case FormatArg::Kind::Unsigned:
        return static_cast<int64_t>(a->u);
    case FormatArg::Kind::Real:
        if (std::isnan(a->d))
            return 0;
        if (a->d >= 9.2233720368547758e18)
            return INT64_MAX;
        if (a->d <= -9.2233720368547758e18)
            return INT64_MIN;
        return static_cast<int64_t>(a->d);
    case FormatArg::Kind::Val:
        return a->value->integerValue();
    case FormatArg::Kind::Pointer:
    case FormatArg::Kind::CString:
    case FormatArg::Kind::View:
    case FormatArg::Kind::UTF16String:
    case FormatArg::Kind::Obj:
        return static_cast<int64_t>(reinterpret_cast<uintptr_t>(a->p));
    case FormatArg::Kind::Str:
        return a->str->integerValue();
    }
    return 0;
}

uint64_t asUnsigned(const FormatArg* a)
{
    if (a && a->kind == FormatArg::Kind::Val)
        return a->value->unsignedIntegerValue();
    if (a && a->kind == FormatArg::Kind::Real && a->d >= 9.2233720368547758e18)
        return a->d >= 1.8446744073709552e19 ? UINT64_MAX : static_cast<uint64_t>(a->d);
    return static_cast<uint64_t>(asSigned(a));
}

double asReal(const FormatArg* a)
{
    if (!a)
        return 0.0;
    switch (a->kind) {
    case FormatArg::Kind::Real:
        return a->d;
    case FormatArg::Kind::Signed:
        return static_cast<double>(a->i);
    case FormatArg::Kind::Unsigned:
        return static_cast<double>(a->u);
    case FormatArg::Kind::Val:
        return a->value->doubleValue();
    case FormatArg::Kind::Str:
        return a->str->doubleValue();
    default:
        return 0.0;
    }
}

std::string asText(const FormatArg* a)
{
    if (!a)
        return "(null)";
    switch (a->kind) {
    case FormatArg::Kind::CString:
        return a->s ? std::string(a->s) : std::string("(null)");
    case FormatArg::Kind::View:
        return std::string(a->s, a->viewLength);
    case FormatArg::Kind::UTF16String: {
        if (!a->s16)
            return "(null)";
        size_t n = 0;
        while (a->s16[n])
            ++n;
        return detail::utf16ToUTF8(a->s16, n);
    }
    case FormatArg::Kind::Str:
        return std::string(a->str->utf8());
    case FormatArg::Kind::Val:
        if (a->value->isNil())
            return "(null)";
        return std::string(a->value->description().utf8());
    case FormatArg::Kind::Obj:
        return a->obj ? std::string(a->obj->description().utf8()) : std::string("(null)");
    case FormatArg::Kind::Signed:
        return std::to_string(a->i);
    case FormatArg::Kind::Unsigned:
        return std::to_string(a->u);
    case FormatArg::Kind::Real:
        return shortestRealText(a->d, false);
    case FormatArg::Kind::Pointer: {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(a->p)));
        return buffer;
    }
    }
    return std::string();
}

void pad(std::string& out, const std::string& text, const Spec& spec, bool zeroAllowed = false)
{
    size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    if (text.size() >= width) {
        out += text;
        return;
    }
    size_t fill = width - text.size();
    if (spec.left) {
        out += text;
        out.append(fill, ' ');
    } else {
        out.append(fill, zeroAllowed && spec.zero ? '0' : ' ');
        out += text;
    }
}

std::string flagsText(const Spec& spec)
{
    std::string f = "%";
    if (spec.left)
        f += '-';
    if (spec.plus)
        f += '+';
    if (spec.space)
        f += ' ';
    if (spec.alt)
        f += '#';
    if (spec.zero)
        f += '0';
    if (spec.width >= 0)
        f += std::to_string(spec.width);
    if (spec.precision >= 0) {
        f += '.';
        f += std::to_string(spec.precision);
    }
    return f;
}

template<class T>
void printNumber(std::string& out, const std::string& fmt, T value)
{
    char buffer[512];
    int n = std::snprintf(buffer, sizeof buffer, fmt.c_str(), value);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof buffer) {
        out.append(buffer, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), fmt.c_str(), value);
    big.resize(static_cast<size_t>(n));
    out += big;
}

} // namespace

String formatArgs(std::string_view fmt, std::span<const FormatArg> args)
{
    std::string out;
    out.reserve(fmt.size() + 16 * args.size());
    size_t next = 0; // next sequential argument
    size_t i = 0;
    auto readNumber = [&](size_t& k) {
        int n = 0;
        while (k < fmt.size() && fmt[k] >= '0' && fmt[k] <= '9') {
            if (n < 100000)
                n = n * 10 + (fmt[k] - '0');
            ++k;
        }
        return n;
    };
    while (i < fmt.size()) {
        char c = fmt[i];
        if (c != '%') {
            size_t end = fmt.find('%', i);
            if (end == std::string_view::npos)
                end = fmt.size();
            out.append(fmt.substr(i, end - i));
            i = end;
            continue;
        }
        size_t start = i;
        ++i;
        if (i >= fmt.size()) {
            out += '%';
            break;
        }
        if (fmt[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        Spec spec;
        // Positional argument "%n$".
        std::optional<size_t> position;
        {
            size_t k = i;
            int n = readNumber(k);
            if (k > i && k < fmt.size() && fmt[k] == '$' && n > 0) {
                position = static_cast<size_t>(n - 1);
                i = k + 1;
            }
        }
        auto takeArg = [&]() -> const FormatArg* {
            if (position)
                return argAt(args, *position);
            return argAt(args, next++);
        };
        for (bool more = true; more && i < fmt.size();) {
            switch (fmt[i]) {
            case '-': spec.left = true; ++i; break;
            case '+': spec.plus = true; ++i; break;
            case ' ': spec.space = true; ++i; break;
            case '#': spec.alt = true; ++i; break;
            case '0': spec.zero = true; ++i; break;
            case '\'': ++i; break;
            default: more = false; break;
            }
        }
        if (i < fmt.size() && fmt[i] == '*') {
            ++i;
            int w = static_cast<int>(asSigned(argAt(args, next++)));
            if (w < 0) {
                spec.left = true;
                w = -w;
            }
            spec.width = w;
        } else if (i < fmt.size() && fmt[i] >= '1' && fmt[i] <= '9') {
            spec.width = readNumber(i);
        }
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            if (i < fmt.size() && fmt[i] == '*') {
                ++i;
                int p = static_cast<int>(asSigned(argAt(args, next++)));
                spec.precision = p < 0 ? -1 : p;
            } else {
                spec.precision = readNumber(i);
            }
        }
        if (i < fmt.size()) {
            switch (fmt[i]) {
            case 'h':
                ++i;
                spec.length = Spec::Length::H;
                if (i < fmt.size() && fmt[i] == 'h') {
                    ++i;
                    spec.length = Spec::Length::HH;
                }
                break;
            case 'l':
                ++i;
                spec.length = Spec::Length::L;
                if (i < fmt.size() && fmt[i] == 'l') {
                    ++i;
                    spec.length = Spec::Length::LL;
                }
                break;
            case 'q':
            case 'j':
                ++i;
                spec.length = Spec::Length::LL;
                break;
            case 'z':
            case 't':
                ++i;
                spec.length = Spec::Length::Size;
                break;
            case 'L':
                ++i;
                spec.length = Spec::Length::LongDouble;
                break;
            default:
                break;
            }
        }
        if (i >= fmt.size()) {
            out.append(fmt.substr(start));
            break;
        }
        spec.conversion = fmt[i++];
        bool wide = spec.length == Spec::Length::L || spec.length == Spec::Length::LL
            || spec.length == Spec::Length::Size || spec.length == Spec::Length::LongDouble;
        switch (spec.conversion) {
        case 'd':
        case 'i':
        case 'D': {
            int64_t v = asSigned(takeArg());
            if (spec.conversion != 'D') {
                if (spec.length == Spec::Length::HH)
                    v = static_cast<int8_t>(v);
                else if (spec.length == Spec::Length::H)
                    v = static_cast<int16_t>(v);
                else if (!wide)
                    v = static_cast<int32_t>(v);
            }
            printNumber(out, flagsText(spec) + "lld", static_cast<long long>(v));
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'U':
        case 'O': {
            uint64_t v = asUnsigned(takeArg());
            if (spec.conversion != 'U' && spec.conversion != 'O') {
                if (spec.length == Spec::Length::HH)
                    v = static_cast<uint8_t>(v);
                else if (spec.length == Spec::Length::H)
                    v = static_cast<uint16_t>(v);
                else if (!wide)
                    v = static_cast<uint32_t>(v);
            }
            char conv = spec.conversion == 'U' ? 'u' : (spec.conversion == 'O' ? 'o' : spec.conversion);
            printNumber(out, flagsText(spec) + "ll" + conv, static_cast<unsigned long long>(v));
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            printNumber(out, flagsText(spec) + spec.conversion, asReal(takeArg()));
            break;
        case 'c': {
            const FormatArg* a = takeArg();
            std::string text;
            if (wide)
                detail::appendUTF8(text, static_cast<char32_t>(asUnsigned(a) & 0x1FFFFF));
            else
                detail::appendUTF8(text, static_cast<char32_t>(static_cast<unsigned char>(asUnsigned(a))));
            pad(out, text, spec);
            break;
        }
        case 'C': {
            const FormatArg* a = takeArg();
            std::string text;
            char32_t unit = static_cast<char32_t>(asUnsigned(a) & 0xFFFF);
            detail::appendUTF8(text, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
            pad(out, text, spec);
            break;
        }
        case 's':
        case 'S': {
            std::string text = asText(takeArg());
            if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision))
                text.resize(static_cast<size_t>(spec.precision));
            pad(out, text, spec);
            break;
        }
        case '@': {
            std::string text = asText(takeArg());
            pad(out, text, spec);
            break;
        }
        case 'p': {
            const FormatArg* a = takeArg();
            uint64_t v = asUnsigned(a);
            char digits[32];
            std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(v));
            std::string hex = digits;
            std::string text;
            if (spec.zero && !spec.left && spec.width > static_cast<int>(hex.size()) + 2)
                text = "0x" + std::string(static_cast<size_t>(spec.width) - hex.size() - 2, '0') + hex;
            else
                text = "0x" + hex;
            pad(out, text, spec);
            break;
        }
        case 'n':
            takeArg();
            break;
        default:
            out.append(fmt.substr(start, i - start));
            break;
        }
    }
    return String(std::move(out));
}

} // namespace fnd
