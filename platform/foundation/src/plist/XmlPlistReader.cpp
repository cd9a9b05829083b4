// Reader of XML property lists. Expat tokenises; this file builds the values.
//
// Accepted: an optional <plist> root holding one value; <dict> with
// alternating <key> and value elements (a later duplicate key replaces the
// earlier value in the first key's place); <array>; <string>; <data> in
// base64 with white space anywhere; <date> in ISO 8601; <integer> in decimal
// or "0x" hexadecimal up to UINT64_MAX; <real>; <true/> and <false/>.
// Refused: unknown elements, text where none belongs, a dictionary key with
// no value, nesting deeper than kMaximumDepth, and any entity declaration
// (expat never loads external entities, and refusing internal ones rules out
// entity-expansion attacks).

#include "PlistFormats.hpp"
#include "PlistText.hpp"

#include "fnd/String.hpp"

#include <expat.h>

#include <cstring>
#include <limits>
#include <memory>

namespace fnd::plist::detail {

namespace {

// Builds property-list values from the events of a streaming XML parser. Opening an element checks
// it against its parent and pushes a frame, text collects in the frame of a leaf, and closing the
// element pops the frame, converts it and hands the value to the parent or makes it the result. A
// non-empty error string doubles as the failed state: once it is set, the handlers ignore further
// events and the read returns nil.
enum class Tag { Plist, Dict, Array, Key, String, Data, Date, Integer, Real, True, False };

// Matches the whole name with case, so "Dict" is unknown. On failure tag is left unset, and the
// caller must not use it.
bool tagFor(const char* name, Tag& tag)
{
    static const std::pair<const char*, Tag> kTags[] = {
        { "plist", Tag::Plist }, { "dict", Tag::Dict }, { "array", Tag::Array }, { "key", Tag::Key },
        { "string", Tag::String }, { "data", Tag::Data }, { "date", Tag::Date }, { "integer", Tag::Integer },
        { "real", Tag::Real }, { "true", Tag::True }, { "false", Tag::False },
    };
    for (const auto& [text, value] : kTags) {
        if (std::strcmp(name, text) == 0) {
            tag = value;
            return true;
        }
    }
    return false;
}

// An empty string counts as white space, which lets <true/> pass the check in end.
bool isWhiteSpace(std::string_view s)
{
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

// One open element. The tag decides which of the other members are in use.
struct Frame {
    Tag tag;
    std::vector<Value> elements; // arrays, and the <plist> root's value
    std::vector<std::pair<Value, Value>> entries; // dictionaries
    Value pendingKey; // a dictionary's key waiting for its value
    std::string text; // leaf elements
};

class XmlPlistReader {
public:
    XmlPlistReader(Mutability mutability, std::string& error) : mutability_(mutability), error_(error) { }

    Value read(const uint8_t* bytes, size_t length)
    {
        // The owner frees the parser on every return path, while parser_ only borrows it so that
        // the handlers can stop it.
        std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr), XML_ParserFree);
        if (!parser)
            return fail("cannot create the XML parser");
        parser_ = parser.get();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &XmlPlistReader::onStart, &XmlPlistReader::onEnd);
        XML_SetCharacterDataHandler(parser_, &XmlPlistReader::onText);
        XML_SetEntityDeclHandler(parser_, &XmlPlistReader::onEntityDeclaration);
        // Feed in slices: XML_Parse takes an int length.
        constexpr size_t kSlice = size_t(1) << 30;
        size_t done = 0;
        // The body runs once even for empty input, so expat still gets its final call and reports
        // the missing document. An input of 2.5 GiB goes in as slices of 1, 1 and 0.5 GiB, with
        // only the last marked final.
        do {
            size_t slice = std::min(kSlice, length - done);
            bool last = done + slice == length;
            if (XML_Parse(parser_, reinterpret_cast<const char*>(bytes + done), static_cast<int>(slice), last)
                != XML_STATUS_OK) {
                // After fail has stopped the parser, expat reports just an abort. The message
                // already recorded gives the real reason, so it is kept and only the line number
                // is added.
                if (error_.empty())
                    error_ = std::string("XML property list: ") + XML_ErrorString(XML_GetErrorCode(parser_));
                error_ += " at line " + std::to_string(XML_GetCurrentLineNumber(parser_));
                return Value();
            }
            done += slice;
        } while (done < length);
        if (!error_.empty())
            return Value();
        if (!stack_.empty() || !haveResult_)
            return fail("XML property list holds no value");
        return result_;
    }

private:
    Value fail(std::string message)
    {
        // Makes XML_Parse return an error, with no way to resume. The pointer is still null when
        // creating the parser has failed.
        if (parser_)
            XML_StopParser(parser_, XML_FALSE);
        return recordFirstFailure(error_, "XML property list", std::move(message));
    }

    static void onEntityDeclaration(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
        const XML_Char*, const XML_Char*, const XML_Char*)
    {
        // Only entity declarations are refused; a DOCTYPE line without any does not reach this
        // handler.
        static_cast<XmlPlistReader*>(self)->fail("entity declarations are not accepted");
    }

    // Expat calls plain functions, so these static handlers get the reader back from the user
    // data. Attributes are ignored, among them the version on <plist>.
    static void onStart(void* self, const XML_Char* name, const XML_Char**)
    {
        static_cast<XmlPlistReader*>(self)->start(name);
    }
    static void onEnd(void* self, const XML_Char*) { static_cast<XmlPlistReader*>(self)->end(); }
    static void onText(void* self, const XML_Char* s, int length)
    {
        // The text expat passes has no terminating NUL, so its length has to go along.
        static_cast<XmlPlistReader*>(self)->characters(std::string_view(s, static_cast<size_t>(length)));
    }

    // Keys and the two booleans count as leaves too, so they may hold no child element and their
    // text is collected for end to use or check.
    static bool isLeaf(Tag tag) { return tag != Tag::Plist && tag != Tag::Dict && tag != Tag::Array; }

    void start(const char* name)
    {
        // Expat may still deliver some events after it has been stopped. They must not change the
        // stack or the first message.
        if (!error_.empty())
            return;
        Tag tag;
        if (!tagFor(name, tag)) {
            fail(std::string("unknown element <") + name + ">");
            return;
        }
        if (stack_.empty()) {
            if (haveResult_ || tag == Tag::Key) {
                fail(haveResult_ ? "more than one top-level value" : "<key> outside a dictionary");
                return;
            }
        } else {
            Frame& parent = stack_.back();
            if (isLeaf(parent.tag)) {
                fail(std::string("element <") + name + "> inside a value");
                return;
            }
            if (tag == Tag::Plist) {
                fail("<plist> inside a value");
                return;
            }
            // With no pending key a <key> must come next, and with one a value must. A second
            // <key> in a row compares true with false, and a value without a key compares false
            // with true, so both are refused.
            if (parent.tag == Tag::Dict && (tag == Tag::Key) != parent.pendingKey.isNil()) {
                fail(tag == Tag::Key ? "two keys in a row in a dictionary" : "dictionary value without a key");
                return;
            }
            // A child reaches elements when it closes, and siblings cannot overlap, so this
            // catches a second value as it opens.
            if (parent.tag == Tag::Plist && !parent.elements.empty()) {
                fail("more than one value in <plist>");
                return;
            }
            if (parent.tag != Tag::Dict && tag == Tag::Key) {
                fail("<key> outside a dictionary");
                return;
            }
        }
        // Only dictionaries and arrays raise the count, because the increment runs after the tag
        // test. Exactly kMaximumDepth nested containers are still accepted.
        if ((tag == Tag::Dict || tag == Tag::Array) && ++containerDepth_ > kMaximumDepth) {
            fail("nesting deeper than " + std::to_string(kMaximumDepth) + " levels");
            return;
        }
        stack_.push_back(Frame { tag, {}, {}, Value(), {} });
    }

    void characters(std::string_view s)
    {
        if (!error_.empty() || stack_.empty())
            return;
        Frame& frame = stack_.back();
        if (isLeaf(frame.tag)) {
            // Appends because expat may split one run of text over several calls, for example
            // around line ends and character references.
            frame.text += s;
        } else if (!isWhiteSpace(s)) {
            // Indentation between elements is dropped, and other text there is an error.
            fail("text outside a value element");
        }
    }

    void end()
    {
        if (!error_.empty())
            return;
        // Expat has checked that tags match, so the top frame belongs to the closing element. It
        // is popped first so that deliver finds the parent on top.
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        Value value;
        switch (frame.tag) {
        case Tag::Plist:
            if (frame.elements.empty()) {
                fail("<plist> holds no value");
                return;
            }
            // The root only passes its value on. start has made sure there is at most one.
            value = std::move(frame.elements.front());
            break;
        case Tag::Dict:
            --containerDepth_;
            if (!frame.pendingKey.isNil()) {
                fail("dictionary key without a value");
                return;
            }
            value = makeDictionary(std::move(frame.entries), mutability_);
            break;
        case Tag::Array:
            --containerDepth_;
            value = makeArray(std::move(frame.elements), mutability_);
            break;
        case Tag::Key:
        case Tag::String:
            // The text is kept exactly, including leading and trailing white space.
            value = Value(String(std::move(frame.text)));
            break;
        case Tag::Data: {
            auto bytes = decodeBase64(frame.text);
            if (!bytes) {
                fail("malformed base64 in <data>");
                return;
            }
            value = makeData(bytes->data(), bytes->size(), mutability_);
            break;
        }
        case Tag::Date: {
            auto seconds = parseISO8601(frame.text);
            if (!seconds) {
                fail("malformed date \"" + frame.text + "\"");
                return;
            }
            value = Value(Date(*seconds));
            break;
        }
        case Tag::Integer: {
            auto parsed = parseInteger(frame.text);
            if (!parsed) {
                fail("malformed integer \"" + frame.text + "\"");
                return;
            }
            // Picks the type by range: 2147483647 becomes a 32-bit integer and 2147483648 a 64-bit
            // one, while a number that parseInteger marks as unsigned keeps its unsigned type.
            if (parsed->isUnsigned)
                value = Value(parsed->unsignedValue);
            else if (parsed->signedValue >= std::numeric_limits<int32_t>::min()
                && parsed->signedValue <= std::numeric_limits<int32_t>::max())
                value = Value(static_cast<int32_t>(parsed->signedValue));
            else
                value = Value(parsed->signedValue);
            break;
        }
        case Tag::Real: {
            auto parsed = parseReal(frame.text);
            if (!parsed) {
                fail("malformed real \"" + frame.text + "\"");
                return;
            }
            value = Value(*parsed);
            break;
        }
        case Tag::True:
        case Tag::False:
            if (!isWhiteSpace(frame.text)) {
                fail("text inside <true/> or <false/>");
                return;
            }
            value = Value(frame.tag == Tag::True);
            break;
        }
        // Reading the tag is still valid here, since only other members of the frame were moved
        // from.
        deliver(std::move(value), frame.tag == Tag::Key);
    }

    // Puts a finished value where it belongs. In <dict><key>a</key><integer>1</integer></dict>,
    // "a" first waits as the pending key, then 1 arrives and the pair is appended; when the
    // dictionary closes, the stack is empty and it becomes the result.
    void deliver(Value value, bool isKey)
    {
        if (stack_.empty()) {
            result_ = std::move(value);
            haveResult_ = true;
            return;
        }
        Frame& parent = stack_.back();
        if (parent.tag == Tag::Dict) {
            if (isKey) {
                parent.pendingKey = std::move(value);
            } else {
                parent.entries.emplace_back(std::move(parent.pendingKey), std::move(value));
                // The key is reset explicitly because start and end test it for nil, and a
                // moved-from value need not be nil.
                parent.pendingKey = Value();
            }
        } else {
            // Reached for arrays and the <plist> root, as start allows no child inside a leaf.
            parent.elements.push_back(std::move(value));
        }
    }

    Mutability mutability_;
    // Owned by the caller, so it must outlive the reader.
    std::string& error_;
    XML_Parser parser_ = nullptr;
    std::vector<Frame> stack_;
    // Counts the open dictionaries and arrays; the <plist> root and leaves are left out.
    int containerDepth_ = 0;
    Value result_;
    bool haveResult_ = false;
};

} // namespace

Value readXML(const uint8_t* bytes, size_t length, Mutability mutability, std::string& error)
{
    // Needed before parsing, because a message left from an earlier call would make the handlers
    // ignore the whole document.
    error.clear();
    return XmlPlistReader(mutability, error).read(bytes, length);
}

} // namespace fnd::plist::detail
