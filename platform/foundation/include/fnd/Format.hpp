#pragma once
// fnd::format: stringWithFormat: as a variadic template. Each argument becomes
// a tagged FormatArg; the conversion's length modifier, not the C++ type,
// decides the width read, as in C: "%d" takes the low 32 bits of a 64-bit
// argument, "%ld", "%lld" and "%qd" all 64. Specifiers: %@ (description, nil
// as "(null)"), %d %i %u %o %x %X with h, hh, l, ll, q, z, t, j; %c (8-bit),
// %C (UTF-16 unit), %s (UTF-8 C string, or a String), %S (UTF-16), %p,
// %f %F %g %G %e %E %a %A with L or l ignored, flags "-+ #0", widths and
// precisions (also "*"), positional "%1$@", and %%.
// Threads: pure functions.

#include "fnd/String.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace fnd {

class Value;

struct FormatArg {
    enum class Kind : uint8_t { Signed, Unsigned, Real, CString, View, UTF16String, Pointer, Str, Val, Obj };
    Kind kind;
    union {
        int64_t i;
        uint64_t u;
        double d;
        const char* s;
        const char16_t* s16;
        const void* p;
        const String* str;
        const Value* value;
        const Object* obj;
    };
    size_t viewLength = 0;

    template<class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
    FormatArg(T v) noexcept : kind(Kind::Signed), i(v) { }
    template<class T, std::enable_if_t<std::is_integral_v<T> && !std::is_signed_v<T>, int> = 0>
    FormatArg(T v) noexcept : kind(Kind::Unsigned), u(v) { }
    template<class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
    FormatArg(T v) noexcept : FormatArg(static_cast<std::underlying_type_t<T>>(v)) { }
    FormatArg(float v) noexcept : kind(Kind::Real), d(v) { }
    FormatArg(double v) noexcept : kind(Kind::Real), d(v) { }
    FormatArg(long double v) noexcept : kind(Kind::Real), d(double(v)) { }
    FormatArg(const char* v) noexcept : kind(Kind::CString), s(v) { }
    FormatArg(char* v) noexcept : kind(Kind::CString), s(v) { }
    FormatArg(const std::string& v) noexcept : kind(Kind::View), s(v.data()), viewLength(v.size()) { }
    FormatArg(std::string_view v) noexcept : kind(Kind::View), s(v.data()), viewLength(v.size()) { }
    FormatArg(const char16_t* v) noexcept : kind(Kind::UTF16String), s16(v) { }
    FormatArg(const std::u16string& v) noexcept : kind(Kind::UTF16String), s16(v.c_str()) { }
    FormatArg(const String& v) noexcept : kind(Kind::Str), str(&v) { }
    FormatArg(const Value& v) noexcept : kind(Kind::Val), value(&v) { }
    FormatArg(std::nullptr_t) noexcept : kind(Kind::Obj), obj(nullptr) { }
    FormatArg(const Object& v) noexcept : kind(Kind::Obj), obj(&v) { }
    template<class T, std::enable_if_t<std::is_base_of_v<Object, T>, int> = 0>
    FormatArg(const T* v) noexcept : kind(Kind::Obj), obj(v) { }
    template<class T, std::enable_if_t<std::is_base_of_v<Object, T>, int> = 0>
    FormatArg(const Ref<T>& v) noexcept : kind(Kind::Obj), obj(v.get()) { }
    template<class T, std::enable_if_t<!std::is_base_of_v<Object, T> && !std::is_same_v<std::remove_cv_t<T>, char>
                          && !std::is_same_v<std::remove_cv_t<T>, char16_t>, int> = 0>
    FormatArg(const T* v) noexcept : kind(Kind::Pointer), p(v) { }
};

/// The formatting engine behind format().
String formatArgs(std::string_view fmt, std::span<const FormatArg> args);

template<class... Args>
String format(std::string_view fmt, const Args&... args)
{
    if constexpr (sizeof...(Args) == 0) {
        return formatArgs(fmt, {});
    } else {
        const FormatArg list[] = { FormatArg(args)... };
        return formatArgs(fmt, std::span<const FormatArg>(list, sizeof...(Args)));
    }
}

template<class... Args>
String String::format(std::string_view fmt, const Args&... args)
{
    return fnd::format(fmt, args...);
}

} // namespace fnd
