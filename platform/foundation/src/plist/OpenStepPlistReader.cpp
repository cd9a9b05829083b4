// Reader of the old-style (OpenStep) property-list text, and of strings
// files, which are that text's dictionary body without the braces.
//
// Grammar: a value is a quoted string ("..." with C escapes, \ooo octal and
// \Uxxxx UTF-16 units), an unquoted string of letters, digits and
// "_$+/:.-", data "<0a0b 0c>", an array "(a, b,)" or a dictionary
// "{k = v; ...}". "//" and "/* */" comments count as white space. A strings
// file is a sequence of "key" = "value"; entries (a lone "key"; maps the key
// to itself). Every value read here is a string, data, array or dictionary.

#include "PlistFormats.hpp"
#include "PlistText.hpp"

#include "fnd/String.hpp"

namespace fnd::plist::detail {

namespace {

// Reads the text by recursive descent with one cursor, pos_, that moves forward except for a
// single rewind. read() parses one value and, if '=' or ';' follows a string, goes back and parses
// the whole text as a strings file. value() chooses a reader by the first character, and the array
// and dictionary readers call it again one level deeper. Failure travels through the shared error
// string: callers test error_ after each nested value, and the first message recorded is the one
// kept.
bool isUnquotedCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'
        || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

// Gives -1 for anything that is not a hexadecimal digit, so callers use the sign as the validity
// test; 'b' gives 11.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Good for one read() only, as the cursor is not reset. It borrows both the text and the error
// string, which must outlive it, and the error string must be empty at the start.
class OpenStepPlistReader {
public:
    OpenStepPlistReader(std::string_view text, Mutability mutability, std::string& error)
        : text_(text), mutability_(mutability), error_(error)
    {
    }

    Value read()
    {
        if (!skipSpace())
            return Value();
        // Text holding only white space and comments ends up here too.
        if (pos_ == text_.size())
            return makeDictionary({}, mutability_); // an empty strings file
        size_t start = pos_;
        Value first = value(0);
        if (!error_.empty())
            return Value();
        if (!skipSpace())
            return Value();
        // In "a = b;" the first value is "a" and '=' follows, so the text cannot be a single
        // value. Rewinding lets dictionaryBody() handle the first entry like the others.
        if (pos_ < text_.size() && (text_[pos_] == '=' || text_[pos_] == ';') && first.isString()) {
            // A strings file: re-read from the start as a dictionary body.
            pos_ = start;
            Value table = dictionaryBody(0, false);
            if (!error_.empty())
                return Value();
            return table;
        }
        if (pos_ != text_.size())
            return fail("unexpected text after the value");
        return first;
    }

private:
    Value fail(std::string message)
    {
        if (!error_.empty())
            return Value();
        size_t line = 1;
        // Counts the newlines before the cursor, so the line is where reading stopped, which may
        // lie after the actual mistake. The scan costs nothing unless a read fails.
        for (size_t i = 0; i < pos_ && i < text_.size(); ++i)
            line += text_[i] == '\n';
        return recordFirstFailure(error_, "old-style property list", std::move(message) + " at line " + std::to_string(line));
    }

    // Skips white space and comments; false (with an error) on an unclosed comment.
    bool skipSpace()
    {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
                while (pos_ < text_.size() && text_[pos_] != '\n')
                    ++pos_;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
                size_t close = text_.find("*/", pos_ + 2);
                if (close == std::string_view::npos) {
                    fail("unclosed comment");
                    return false;
                }
                pos_ = close + 2;
            } else {
                // A lone slash is not a comment and is left for value(), where it may begin an
                // unquoted string such as a path.
                break;
            }
        }
        return true;
    }

    Value value(int depth)
    {
        if (!skipSpace())
            return Value();
        if (pos_ >= text_.size())
            return fail("unexpected end of text");
        char c = text_[pos_];
        if (c == '{' || c == '(') {
            // The depth is the number of enclosing containers. The limit bounds the recursion, and
            // so the stack, for deeply nested input; a string or data value at the limit is still
            // accepted.
            if (depth >= kMaximumDepth)
                return fail("nesting deeper than " + std::to_string(kMaximumDepth) + " levels");
            ++pos_;
            return c == '{' ? dictionaryBody(depth, true) : arrayBody(depth);
        }
        if (c == '<')
            return data();
        if (c == '"' || c == '\'')
            return quoted();
        if (isUnquotedCharacter(c)) {
            size_t start = pos_;
            while (pos_ < text_.size() && isUnquotedCharacter(text_[pos_]))
                ++pos_;
            return Value(String(text_.substr(start, pos_ - start)));
        }
        return fail(std::string("unexpected character '") + c + "'");
    }

    Value arrayBody(int depth)
    {
        std::vector<Value> elements;
        for (;;) {
            if (!skipSpace())
                return Value();
            // Tested before each element, which permits both "()" and the trailing comma of "(a,
            // b,)". In "(a,,b)" the second comma reaches value() and is refused.
            if (pos_ < text_.size() && text_[pos_] == ')') {
                ++pos_;
                return makeArray(std::move(elements), mutability_);
            }
            Value element = value(depth + 1);
            if (!error_.empty())
                return Value();
            elements.push_back(std::move(element));
            if (!skipSpace())
                return Value();
            if (pos_ < text_.size() && text_[pos_] == ',') {
                ++pos_;
            } else if (pos_ >= text_.size() || text_[pos_] != ')') {
                // A ')' is deliberately not consumed here; the next turn of the loop sees it and
                // finishes the array.
                return fail("expected ',' or ')' in an array");
            }
        }
    }

    // Entries up to '}' (braced) or to the end of the text (a strings file).
    Value dictionaryBody(int depth, bool braced)
    {
        std::vector<std::pair<Value, Value>> entries;
        for (;;) {
            if (!skipSpace())
                return Value();
            if (braced && pos_ < text_.size() && text_[pos_] == '}') {
                ++pos_;
                break;
            }
            if (!braced && pos_ >= text_.size())
                break;
            // Keys go through value() and may be quoted or unquoted. A container in key position
            // is parsed in full before it is refused.
            Value key = value(depth + 1);
            if (!error_.empty())
                return Value();
            if (!key.isString())
                return fail("dictionary key that is not a string");
            if (!skipSpace())
                return Value();
            Value entry;
            if (pos_ < text_.size() && text_[pos_] == ';' && !braced) {
                // The ';' stays unread so that the shared check below consumes it for both kinds
                // of entry.
                entry = key; // "key"; in a strings file
            } else {
                if (pos_ >= text_.size() || text_[pos_] != '=')
                    return fail("expected '=' after a dictionary key");
                ++pos_;
                entry = value(depth + 1);
                if (!error_.empty())
                    return Value();
                if (!skipSpace())
                    return Value();
            }
            // Each entry needs its own ';', including the last one before '}'.
            if (pos_ >= text_.size() || text_[pos_] != ';')
                return fail("expected ';' after a dictionary value");
            ++pos_;
            entries.emplace_back(std::move(key), std::move(entry));
        }
        return makeDictionary(std::move(entries), mutability_);
    }

    Value data()
    {
        ++pos_; // '<'
        std::vector<uint8_t> bytes;
        // Holds the first digit of a pair, or -1 when none is waiting. For "0a" it becomes 0, then
        // 0 << 4 | 10 gives the byte 10. White space does not reset it, so "<0 a>" is the same
        // byte.
        int high = -1;
        for (;;) {
            if (pos_ >= text_.size())
                return fail("unclosed data");
            char c = text_[pos_++];
            if (c == '>')
                break;
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                continue;
            int digit = hexDigit(c);
            if (digit < 0)
                return fail(std::string("unexpected character '") + c + "' in data");
            if (high < 0) {
                high = digit;
            } else {
                bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
                high = -1;
            }
        }
        if (high >= 0)
            return fail("data with an odd number of hexadecimal digits");
        return makeData(bytes.data(), bytes.size(), mutability_);
    }

    Value quoted()
    {
        char quote = text_[pos_++];
        // Units are collected rather than converted singly because a character beyond the 16-bit
        // range takes two escapes: \UD83D\UDE00 is one character. They must be flushed before
        // other text is added, to keep the order.
        std::u16string units; // escapes may produce UTF-16 units; plain text is copied as UTF-8
        std::string out;
        auto flushUnits = [&]() -> bool {
            if (units.empty())
                return true;
            auto text = utf8FromUTF16(reinterpret_cast<const uint16_t*>(units.data()), units.size());
            if (!text)
                return false;
            out += *text;
            units.clear();
            return true;
        };
        for (;;) {
            if (pos_ >= text_.size())
                return fail("unclosed quoted string");
            char c = text_[pos_++];
            // Only the quote that opened the string closes it, so the other kind may appear inside
            // without a backslash.
            if (c == quote)
                break;
            if (c != '\\') {
                // Surrogate halves must be adjacent: in "\UD83Dx" the x forces a flush with half a
                // pair, which fails.
                if (!flushUnits())
                    return fail("unpaired surrogate in a \\U escape");
                out += c;
                continue;
            }
            if (pos_ >= text_.size())
                return fail("unclosed quoted string");
            char e = text_[pos_++];
            if (e == 'U' || e == 'u') {
                uint32_t unit = 0;
                int digits = 0;
                // One to four digits are taken, stopping at the first character that is not one:
                // "\U41z" gives the unit 0x41, then a plain z.
                while (digits < 4 && pos_ < text_.size() && hexDigit(text_[pos_]) >= 0) {
                    unit = unit << 4 | static_cast<uint32_t>(hexDigit(text_[pos_++]));
                    ++digits;
                }
                if (digits == 0)
                    return fail("\\U without hexadecimal digits");
                units.push_back(static_cast<char16_t>(unit));
                continue;
            }
            if (!flushUnits())
                return fail("unpaired surrogate in a \\U escape");
            if (e >= '0' && e <= '7') {
                uint32_t code = static_cast<uint32_t>(e - '0');
                // Up to two more digits follow the first. \101 is 1*64 + 0*8 + 1 = 65, the letter
                // A; \351 is 233, which becomes a two-byte UTF-8 character.
                for (int i = 0; i < 2 && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '7'; ++i)
                    code = code * 8 + static_cast<uint32_t>(text_[pos_++] - '0');
                // Octal escapes name bytes of the legacy 8-bit encoding; below 0x80 they are ASCII.
                uint8_t byte = static_cast<uint8_t>(code);
                out += utf8FromLatin1(&byte, 1);
                continue;
            }
            switch (e) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            // Only one byte is taken here. If it starts a longer UTF-8 character, the remaining
            // bytes arrive through the plain-text branch and the character stays whole.
            default: out += e; break; // \\, \", \' and any other character as itself
            }
        }
        // Needed when the string ends in an escape, since no later character would have flushed
        // the units.
        if (!flushUnits())
            return fail("unpaired surrogate in a \\U escape");
        return Value(String(std::move(out)));
    }

    std::string_view text_;
    Mutability mutability_;
    std::string& error_;
    // Byte offset of the next unread character; equal to the size at the end of the text.
    size_t pos_ = 0;
};

} // namespace

// Clearing comes first because the reader takes a non-empty error as failure: a message left from
// an earlier call would turn a good read into nil.
Value readOpenStep(std::string_view text, Mutability mutability, std::string& error)
{
    error.clear();
    return OpenStepPlistReader(text, mutability, error).read();
}

} // namespace fnd::plist::detail
