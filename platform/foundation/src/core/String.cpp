// String and StringObject: storage, UTF-16 views, substrings, conversions
// and derived strings. Comparison and case mapping are in StringCompare.cpp.

#include "fnd/String.hpp"

#include "Utf.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

// Holds immutable text as UTF-8 while lengths, indexes and ranges count UTF-16 units. StringObject
// owns the bytes and works out once whether they are ASCII; if so, a unit index is also a byte
// index and the UTF-16 form is not needed. Otherwise that form is built on demand and cached.
// String is a light handle whose empty value has no storage, so its methods test for that or go
// through utf8(). Derived strings are new objects, or share the old storage when nothing changes.
FND_DEFINE_CLASS_NAMED(fnd::StringObject, "NSString", nullptr)

namespace fnd {

// ---- StringObject ----------------------------------------------------------

StringObject::StringObject(std::string utf8) : utf8_(std::move(utf8))
{
    for (unsigned char c : utf8_) {
        if (c >= 0x80) {
            ascii_ = false;
            break;
        }
    }
    // Outside ASCII the two lengths differ: "é" is two bytes but one unit.
    utf16Length_ = ascii_ ? utf8_.size() : detail::utf16Length(utf8_);
}

StringObject::~StringObject()
{
    delete utf16_.load(std::memory_order_acquire);
}

Ref<StringObject> StringObject::create(std::string utf8)
{
    // Invalid bytes are repaired before construction, so the code that decodes or converts utf8_
    // can count on valid text.
    if (!detail::isValidUTF8(utf8))
        utf8 = detail::sanitizeUTF8(utf8);
    return Ref<StringObject>::adopt(new StringObject(std::move(utf8)));
}

const std::u16string& StringObject::utf16Cache() const
{
    const std::u16string* cache = utf16_.load(std::memory_order_acquire);
    if (cache)
        return *cache;
    auto* fresh = new std::u16string(detail::utf8ToUTF16(utf8_));
    // Several threads may build the cache at once, but only one exchange succeeds. The loser
    // deletes its own copy and uses the winner's, which the failed exchange has loaded into cache.
    // Once published, the text is not replaced before the destructor, so returned references stay
    // good as long as the object.
    if (utf16_.compare_exchange_strong(cache, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
        return *fresh;
    delete fresh;
    return *cache;
}

String StringObject::description() const
{
    return String(Ref<StringObject>::retain(const_cast<StringObject*>(this)));
}

size_t StringObject::sizeOf() const
{
    // Counts two bytes for each UTF-16 unit, not the UTF-8 bytes held.
    return heapBlockSize() + 2 * utf16Length_;
}

bool StringObject::isEqual(const Object& other) const
{
    auto* s = dynamic_cast<const StringObject*>(&other);
    return s && s->utf8_ == utf8_;
}

size_t StringObject::hash() const
{
    // String::hash uses the same function on the same bytes, so handle and object agree.
    return std::hash<std::string_view>()(utf8_);
}

Ref<Object> StringObject::copy() const
{
    return Ref<Object>::retain(const_cast<StringObject*>(this));
}

Ref<Object> StringObject::mutableCopy() const
{
    return copy();
}

// ---- String ----------------------------------------------------------------

namespace {
StringObject* emptyStorage()
{
    static StringObject* empty = StringObject::create(std::string()).leak(); // lives for the process
    return empty;
}

[[noreturn]] void rangeError(const char* method, size_t location, size_t length, size_t size)
{
    raise(NSRangeException,
        format("-[NSString %s]: Range {%lu, %lu} out of bounds; string length %lu", method, location, length, size));
}
} // namespace

// A null pointer is taken as empty text.
String::String(const char* utf8) : String(std::string_view(utf8 ? utf8 : "")) { }

String::String(std::string_view utf8)
{
    if (!utf8.empty())
        storage_ = StringObject::create(std::string(utf8));
}

String::String(std::string&& utf8)
{
    if (!utf8.empty())
        storage_ = StringObject::create(std::move(utf8));
}

String::String(Ref<StringObject> storage) noexcept : storage_(std::move(storage))
{
    // An empty object is dropped so that empty text has one form here too, no storage.
    if (storage_ && storage_->utf8().empty())
        storage_ = nullptr;
}

String String::fromUTF16(const char16_t* units, size_t count)
{
    return String(detail::utf16ToUTF8(units, count));
}

String String::fromCharacter(char32_t codePoint)
{
    std::string s;
    // Surrogate code points are not characters on their own and have no valid UTF-8 form, so
    // U+FFFD takes their place.
    detail::appendUTF8(s, codePoint >= 0xD800 && codePoint <= 0xDFFF ? 0xFFFD : codePoint);
    return String(std::move(s));
}

std::string_view String::utf8() const noexcept
{
    return storage_ ? storage_->utf8() : std::string_view();
}

const char* String::c_str() const noexcept
{
    return storage_ ? storage_->c_str() : "";
}

std::u16string String::utf16() const
{
    if (!storage_)
        return {};
    // ASCII is widened byte by byte, which avoids filling the cache.
    if (storage_->isASCII())
        return std::u16string(storage_->utf8().begin(), storage_->utf8().end());
    return storage_->utf16Cache();
}

size_t String::length() const noexcept
{
    return storage_ ? storage_->length() : 0;
}

bool String::isASCII() const noexcept
{
    return !storage_ || storage_->isASCII();
}

size_t String::hash() const noexcept
{
    return std::hash<std::string_view>()(utf8());
}

Ref<StringObject> String::object() const
{
    // Callers get a real object even for empty text, where the shared empty one stands in.
    return storage_ ? storage_ : Ref<StringObject>::retain(emptyStorage());
}

char16_t String::characterAtIndex(size_t index) const
{
    if (index >= length())
        raise(NSRangeException,
            format("-[NSString characterAtIndex:]: Range or index out of bounds (index %lu, length %lu)", index,
                length()));
    // The check above has ruled out empty text, so storage_ is set. Outside ASCII the result may
    // be one half of a surrogate pair.
    if (storage_->isASCII())
        return static_cast<char16_t>(storage_->utf8()[index]);
    return storage_->utf16Cache()[index];
}

String String::substring(Range range) const
{
    size_t len = length();
    // Subtracting instead of adding location and length avoids wraparound with huge values; the
    // first test makes the subtraction valid.
    if (range.location > len || range.length > len - range.location)
        rangeError("substringWithRange:", range.location, range.length, len);
    if (range.length == 0)
        return String();
    if (range.location == 0 && range.length == len)
        return *this;
    if (storage_->isASCII())
        return String(storage_->utf8().substr(range.location, range.length));
    // The range counts units, not bytes, so the cut is made in the UTF-16 text and converted back.
    const std::u16string& u = storage_->utf16Cache();
    return fromUTF16(u.data() + range.location, range.length);
}

String String::substringFromIndex(size_t index) const
{
    size_t len = length();
    if (index > len)
        rangeError("substringFromIndex:", index, 0, len);
    return substring(Range { index, len - index });
}

String String::substringToIndex(size_t index) const
{
    size_t len = length();
    if (index > len)
        rangeError("substringToIndex:", index, 0, len);
    return substring(Range { 0, index });
}

String String::appending(const String& other) const
{
    // When either side is empty the other is returned as it is, sharing its storage.
    if (other.isEmpty())
        return *this;
    if (isEmpty())
        return other;
    std::string s;
    s.reserve(utf8().size() + other.utf8().size());
    s.append(utf8());
    s.append(other.utf8());
    return String(std::move(s));
}

std::vector<String> String::split(const String& separator) const
{
    std::vector<String> parts;
    std::string_view text = utf8();
    std::string_view sep = separator.utf8();
    // An empty separator would match everywhere without advancing, so the whole string is returned
    // as the single part.
    if (sep.empty()) {
        parts.push_back(*this);
        return parts;
    }
    size_t start = 0;
    while (true) {
        // Searching bytes is enough, since valid UTF-8 cannot match in the middle of a character.
        // Neighbouring and trailing separators give empty parts: "a,,b," yields "a", "", "b", "".
        size_t pos = text.find(sep, start);
        if (pos == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            break;
        }
        parts.emplace_back(text.substr(start, pos - start));
        start = pos + sep.size();
    }
    return parts;
}

Ref<Array> String::componentsSeparatedByString(const String& separator) const
{
    std::vector<Value> values;
    for (auto& part : split(separator))
        values.emplace_back(part);
    return Array::create(std::move(values));
}

String String::replacing(const String& target, const String& replacement, CompareOptions options) const
{
    if (target.isEmpty() || isEmpty())
        return *this;
    // Without these options a plain byte search will do, and no UTF-16 text is needed.
    if (!hasOption(options, CompareOptions::CaseInsensitive) && !hasOption(options, CompareOptions::DiacriticInsensitive)
        && !hasOption(options, CompareOptions::Anchored) && !hasOption(options, CompareOptions::Backwards)) {
        std::string_view text = utf8();
        std::string_view t = target.utf8();
        std::string out;
        size_t start = 0;
        bool changed = false;
        while (true) {
            size_t pos = text.find(t, start);
            if (pos == std::string_view::npos)
                break;
            out.append(text.substr(start, pos - start));
            out.append(replacement.utf8());
            // The search resumes after the match in the old text, so replacements are not searched
            // again. Replacing "aa" by "b" in "aaa" gives "ba".
            start = pos + t.size();
            changed = true;
        }
        if (!changed)
            return *this;
        out.append(text.substr(start));
        return String(std::move(out));
    }
    // Option-driven search in UTF-16 units.
    std::string out;
    size_t offset = 0;
    size_t len = length();
    while (offset <= len) {
        // Offsets here are UTF-16 units, unlike the byte offsets of the branch above.
        Range found = rangeOf(target, options, Range { offset, len - offset });
        if (!found.found())
            break;
        out.append(substring(Range { offset, found.location - offset }).utf8());
        out.append(replacement.utf8());
        offset = found.max();
        // An anchored match counts only at the very start. Going on would anchor again at each new
        // offset.
        if (hasOption(options, CompareOptions::Anchored))
            break;
    }
    out.append(substringFromIndex(offset).utf8());
    return String(std::move(out));
}

String String::replacingCharactersInRange(Range range, const String& replacement) const
{
    size_t len = length();
    if (range.location > len || range.length > len - range.location)
        rangeError("stringByReplacingCharactersInRange:withString:", range.location, range.length, len);
    // A range of length 0 inserts the replacement without removing anything.
    return substring(Range { 0, range.location }) + replacement + substringFromIndex(range.max());
}

namespace {
bool isWhite(char32_t c)
{
    return c == ' ' || c == '\t' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F
        || c == 0x205F || c == 0x3000;
}
bool isNewline(char32_t c)
{
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}
String trimmed(const String& s, bool newlines)
{
    std::string_view text = s.utf8();
    size_t i = 0;
    // begin equal to the text size means that nothing has been kept yet; a kept character always
    // starts before that.
    size_t begin = text.size();
    size_t end = 0;
    while (i < text.size()) {
        size_t at = i;
        char32_t c = detail::decodeUTF8(text, i);
        bool drop = isWhite(c) || (newlines && isNewline(c));
        if (!drop) {
            if (begin == text.size())
                begin = at;
            // Each kept character moves the end past itself, so inner spaces survive. In " a b "
            // begin is 1 and end becomes 2, then 4, which gives "a b".
            end = i;
        }
    }
    if (begin == text.size())
        return String();
    if (begin == 0 && end == text.size())
        return s;
    return String(text.substr(begin, end - begin));
}
} // namespace

String String::trimmingWhitespace() const
{
    // Newlines count as text here, so spaces behind a leading newline stay.
    return trimmed(*this, false);
}

String String::trimmingWhitespaceAndNewlines() const
{
    return trimmed(*this, true);
}

String String::addingPercentEscapes(std::string_view allowed) const
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so "é" becomes "%C3%A9". The percent sign itself is escaped unless
    // allowed lists it.
    for (unsigned char c : utf8()) {
        // The 0x80 test limits allowed to ASCII, or single bytes of a longer character could match
        // it and be left unescaped.
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~' || (c < 0x80 && allowed.find(static_cast<char>(c)) != std::string_view::npos);
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return String(std::move(out));
}

std::optional<String> String::replacingPercentEscapes() const
{
    std::string_view text = utf8();
    std::string out;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Two digits must follow the percent sign. "%41" has size 3 and passes at i = 0, while
        // "%4" has size 2 and fails the whole conversion.
        if (i + 2 >= text.size())
            return std::nullopt;
        int hi = digit(text[i + 1]);
        int lo = digit(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Escapes can spell broken UTF-8, such as a lone "%C3". That is reported here, because the
    // String constructor would repair it silently.
    if (!detail::isValidUTF8(out))
        return std::nullopt;
    return String(std::move(out));
}

// ---- Numeric conversions ------------------------------------------------------

namespace {
size_t skipSpaces(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        size_t at = i;
        char32_t c = detail::decodeUTF8(s, i);
        if (!isWhite(c) && !isNewline(c))
            return at;
    }
    return s.size();
}

// Leading spaces, a sign and decimal digits; `overflow` set when the value passes 64 bits.
bool scanInteger(std::string_view s, bool& negative, uint64_t& magnitude, bool& overflow)
{
    size_t i = skipSpaces(s);
    negative = false;
    overflow = false;
    magnitude = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    bool any = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        unsigned d = static_cast<unsigned>(s[i] - '0');
        // Tests before multiplying, so nothing wraps. At 1844674407370955161 the limit lets a
        // digit of 5 through, reaching UINT64_MAX, but not 6. Once overflow is set the magnitude
        // has no meaning, so callers must look at the flag.
        if (magnitude > (UINT64_MAX - d) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + d;
        any = true;
        ++i;
    }
    // False means there were no digits, as in "-" or "abc", and the callers then return 0.
    return any;
}

int64_t clampSigned(bool negative, uint64_t magnitude, bool overflow, int64_t min, int64_t max)
{
    if (negative) {
        // The negative side reaches one further than max: for 32 bits, 2147483648 is still exact.
        if (overflow || magnitude > static_cast<uint64_t>(max) + 1)
            return min;
        // That extreme is returned as min directly, because for 64 bits its magnitude does not fit
        // int64_t and could not be negated.
        return magnitude == static_cast<uint64_t>(max) + 1 ? min : -static_cast<int64_t>(magnitude);
    }
    if (overflow || magnitude > static_cast<uint64_t>(max))
        return max;
    return static_cast<int64_t>(magnitude);
}
} // namespace

int32_t String::intValue() const noexcept
{
    bool negative, overflow;
    uint64_t magnitude;
    if (!scanInteger(utf8(), negative, magnitude, overflow))
        return 0;
    // Values beyond the range stick at its ends: "3000000000" gives 2147483647.
    return static_cast<int32_t>(clampSigned(negative, magnitude, overflow, INT32_MIN, INT32_MAX));
}

int64_t String::integerValue() const noexcept
{
    bool negative, overflow;
    uint64_t magnitude;
    if (!scanInteger(utf8(), negative, magnitude, overflow))
        return 0;
    return clampSigned(negative, magnitude, overflow, INT64_MIN, INT64_MAX);
}

uint64_t String::unsignedLongLongValue() const noexcept
{
    bool negative, overflow;
    uint64_t magnitude;
    if (!scanInteger(utf8(), negative, magnitude, overflow))
        return 0;
    if (overflow)
        return UINT64_MAX;
    // A minus sign wraps modulo 2 to the 64th, so "-1" gives UINT64_MAX.
    return negative ? static_cast<uint64_t>(0) - magnitude : magnitude;
}

double String::doubleValue() const noexcept
{
    std::string_view s = utf8();
    size_t i = skipSpaces(s);
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // Digits, an optional fraction and an optional exponent (no hex, no inf or nan).
    size_t start = i;
    size_t j = i;
    bool digits = false;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
        ++j;
        digits = true;
    }
    if (j < s.size() && s[j] == '.') {
        ++j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
            ++j;
            digits = true;
        }
    }
    // Catches a lone sign or dot, while ".5" and "5." both have a digit and go on.
    if (!digits)
        return 0.0;
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-'))
            ++k;
        // The exponent counts only if a digit follows, so "2e" and "2e+" are read as 2.
        if (k < s.size() && s[k] >= '0' && s[k] <= '9') {
            while (k < s.size() && s[k] >= '0' && s[k] <= '9')
                ++k;
            j = k;
        }
    }
    double value = 0.0;
    // The sign was taken off before, since from_chars accepts no plus. It also ignores the locale,
    // so the decimal separator is always a dot.
    auto result = std::from_chars(s.data() + start, s.data() + j, value);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone: overflow gives infinity, underflow zero.
        size_t e = s.find_first_of("eE", start);
        bool tiny = e != std::string_view::npos && e < j && e + 1 < j && s[e + 1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
    }
    return negative ? -value : value;
}

float String::floatValue() const noexcept
{
    return static_cast<float>(doubleValue());
}

bool String::boolValue() const noexcept
{
    std::string_view s = utf8();
    size_t i = skipSpaces(s);
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    // Zeros are skipped and the next character alone decides: "007" is true through its 7, while
    // "0.5" stops at the dot and is false.
    while (i < s.size() && s[i] == '0')
        ++i;
    if (i >= s.size())
        return false;
    char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

} // namespace fnd
