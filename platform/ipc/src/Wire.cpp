// Frames and tagged values.
#include "ipc/Wire.hpp"

#include "fnd/AffineTransform.hpp"
#include "fnd/Array.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/Error.hpp"
#include "fnd/PropertyList.hpp"

#include <cstring>

namespace ipc {
namespace {

// The key that marks a dictionary on the wire as a tagged value.
const fnd::String kTag("$");

// Adds the tag to the given fields. decode compares the exact entry count, tag included, so a
// field added to a kind must be added to its check there as well.
fnd::Ref<fnd::Dictionary> tagged(std::string_view kind, std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries)
{
    auto d = fnd::Dictionary::createMutable(entries);
    d->setObject(fnd::Value(kind), fnd::Value(kTag));
    return d;
}

// Turns a value into property-list types, recursing into containers. Failure shows in a non-empty
// error, not in the returned nil, so the error must be empty on entry.
fnd::Value encode(const fnd::Value& value, int depth, std::string* error)
{
    if (depth > kMaxNesting) {
        *error = std::string(kNestingFault);
        return {};
    }
    switch (value.kind()) {
    // A property list has neither nil nor null, so each travels as a dictionary holding just its
    // tag, such as { "$": "nil" }.
    case fnd::ValueKind::Nil: return fnd::Value(tagged("nil", {}));
    case fnd::ValueKind::Null: return fnd::Value(tagged("null", {}));
    case fnd::ValueKind::Object: break;
    default: return value;
    }
    if (value.isString() || value.is<fnd::Data>())
        return value;
    if (const auto array = value.as<fnd::Array>()) {
        auto out = fnd::Array::createMutable(array->count());
        for (const fnd::Value& element : array->values()) {
            fnd::Value e = encode(element, depth + 1, error);
            // A failed element abandons the whole container, so no partly encoded array is
            // returned.
            if (!error->empty())
                return {};
            out->addObject(e);
        }
        return fnd::Value(out);
    }
    if (const auto dictionary = value.as<fnd::Dictionary>()) {
        auto out = fnd::Dictionary::createMutable(dictionary->count());
        bool holdsTag = false;
        for (const auto& [key, element] : *dictionary) {
            if (!key.isString()) {
                *error = "a dictionary key that is not a string";
                return {};
            }
            holdsTag = holdsTag || key.asString() == kTag;
            fnd::Value e = encode(element, depth + 1, error);
            if (!error->empty())
                return {};
            out->setObject(e, key);
        }
        // A dictionary with a "$" key of its own would be read as a tagged value. Hence { "$": 1 }
        // is sent as { "$": "dict", "d": { "$": 1 } }, and decode unwraps it.
        if (holdsTag)
            return fnd::Value(tagged("dict", { { fnd::Value("d"), fnd::Value(out) } }));
        return fnd::Value(out);
    }
    if (const auto box = value.as<fnd::BoxedValue>()) {
        // Sizes travel as two numbers. Other boxed values travel as their raw bytes beside their
        // type label, so both ends must agree on the layout that the label stands for.
        if (box->objCType() == fnd::BoxedValue::kSizeLabel) {
            const fnd::Size size = box->sizeValue();
            return fnd::Value(tagged("size", { { fnd::Value("w"), fnd::Value(size.width) }, { fnd::Value("h"), fnd::Value(size.height) } }));
        }
        return fnd::Value(tagged("record", { { fnd::Value("t"), fnd::Value(fnd::String(box->objCType())) },
                                               { fnd::Value("b"), fnd::Value(fnd::Data::create(box->bytes().data(), box->bytes().size())) } }));
    }
    if (const auto transform = value.as<fnd::AffineTransform>()) {
        const fnd::AffineRecord& r = transform->transformStruct();
        // The order is fixed: decode fills the record from the same six positions.
        auto m = fnd::Array::create({ r.m11, r.m12, r.m21, r.m22, r.tX, r.tY });
        return fnd::Value(tagged("affine", { { fnd::Value("m"), fnd::Value(m) } }));
    }
    if (const auto e = value.as<fnd::Error>()) {
        auto info = fnd::Dictionary::createMutable();
        // Only the property-list part of the user information travels.
        if (e->userInfo())
            for (const auto& [key, element] : *e->userInfo()) {
                // An entry that cannot be encoded is dropped and its message discarded, so an odd
                // object in the user information does not stop the error itself from being sent.
                // The depth grows by two because the entries lie inside the tagged dictionary and
                // then inside "info".
                std::string ignored;
                fnd::Value v = encode(element, depth + 2, &ignored);
                if (ignored.empty() && key.isString())
                    info->setObject(v, key);
            }
        return fnd::Value(tagged("error", { { fnd::Value("domain"), fnd::Value(e->domain()) },
                                              { fnd::Value("code"), fnd::Value(e->code()) },
                                              { fnd::Value("info"), fnd::Value(info) } }));
    }
    *error = "an object that cannot travel (" + std::string(value.objectPointer()->className()) + ")";
    return {};
}

// The reverse of encode. An empty optional means failure, while an optional holding nil is a valid
// result: that is what the "nil" tag gives.
std::optional<fnd::Value> decode(const fnd::Value& value, int depth, std::string* error)
{
    if (depth > kMaxNesting) {
        *error = std::string(kNestingFault);
        return std::nullopt;
    }
    // Numbers and other plain kinds, strings and data are the same on the wire as in memory.
    if (value.kind() != fnd::ValueKind::Object || value.isString() || value.is<fnd::Data>())
        return value;
    if (const auto array = value.as<fnd::Array>()) {
        auto out = fnd::Array::createMutable(array->count());
        for (const fnd::Value& element : array->values()) {
            auto e = decode(element, depth + 1, error);
            if (!e)
                return std::nullopt;
            // A "nil" tag is legal as a whole value but not as an element, so it is refused before
            // it reaches addObject.
            if (e->isNil()) {
                *error = "a nil inside an array";
                return std::nullopt;
            }
            out->addObject(*e);
        }
        return fnd::Value(out);
    }
    const auto dictionary = value.as<fnd::Dictionary>();
    if (!dictionary) {
        *error = "an unexpected object";
        return std::nullopt;
    }
    const fnd::Value tag = dictionary->objectForKey(fnd::Value(kTag));
    // With no tag this is an ordinary dictionary, decoded entry by entry.
    if (tag.isNil()) {
        auto out = fnd::Dictionary::createMutable(dictionary->count());
        for (const auto& [key, element] : *dictionary) {
            if (!key.isString()) {
                *error = "a dictionary key that is not a string";
                return std::nullopt;
            }
            auto e = decode(element, depth + 1, error);
            if (!e)
                return std::nullopt;
            if (e->isNil()) {
                *error = "a nil inside a dictionary";
                return std::nullopt;
            }
            out->setObject(*e, key);
        }
        return fnd::Value(out);
    }
    const fnd::String kind = tag.isString() ? tag.asString() : fnd::String();
    auto field = [&](std::string_view key) { return dictionary->objectForKey(fnd::Value(key)); };
    // Here and below the count includes the tag, so a tagged value with surplus fields matches no
    // kind and ends in the error at the bottom.
    if (kind == "nil" && dictionary->count() == 1)
        return fnd::Value();
    if (kind == "null" && dictionary->count() == 1)
        return fnd::Value::null();
    if (kind == "dict" && dictionary->count() == 2 && field("d").is<fnd::Dictionary>()) {
        // The wrapped dictionary is read as a plain one, key "$" included.
        const auto inner = field("d").asDictionary();
        auto out = fnd::Dictionary::createMutable(inner->count());
        for (const auto& [key, element] : *inner) {
            if (!key.isString()) {
                *error = "a dictionary key that is not a string";
                return std::nullopt;
            }
            // Two levels deeper: one for the wrapper and one for the dictionary inside it.
            auto e = decode(element, depth + 2, error);
            if (!e)
                return std::nullopt;
            if (e->isNil()) {
                *error = "a nil inside a dictionary";
                return std::nullopt;
            }
            out->setObject(*e, key);
        }
        return fnd::Value(out);
    }
    if (kind == "size" && dictionary->count() == 3 && field("w").isNumber() && field("h").isNumber())
        return fnd::Value(fnd::BoxedValue::valueWithSize(fnd::makeSize(field("w").doubleValue(), field("h").doubleValue())));
    if (kind == "record" && dictionary->count() == 3 && field("t").isString() && field("b").is<fnd::Data>()) {
        const auto bytes = field("b").asData();
        const std::string label(field("t").asString().utf8());
        // Bounds what a peer can make this side box: a label of 1 to 256 bytes and at most 4096
        // bytes of content.
        if (label.empty() || label.size() > 256 || bytes->length() > 4096) {
            *error = "a malformed record";
            return std::nullopt;
        }
        return fnd::Value(fnd::BoxedValue::create(label, bytes->bytes(), bytes->length()));
    }
    if (kind == "affine" && dictionary->count() == 2 && field("m").is<fnd::Array>()) {
        const auto m = field("m").asArray();
        // An array of another length or with a non-number falls through to the malformed-value
        // error.
        if (m->count() == 6 && std::all_of(m->values().begin(), m->values().end(), [](const fnd::Value& v) { return v.isNumber(); })) {
            const fnd::AffineRecord r { m->values()[0].doubleValue(), m->values()[1].doubleValue(), m->values()[2].doubleValue(),
                m->values()[3].doubleValue(), m->values()[4].doubleValue(), m->values()[5].doubleValue() };
            return fnd::Value(fnd::AffineTransform::transformWithStruct(r));
        }
    }
    if (kind == "error" && dictionary->count() == 4 && field("domain").isString() && field("code").isInteger()
        && field("info").is<fnd::Dictionary>()) {
        // The information goes through decode itself, so tagged values nested in it are restored
        // before the error object is built.
        auto info = decode(field("info"), depth + 1, error);
        if (!info)
            return std::nullopt;
        return fnd::Value(fnd::Error::create(field("domain").asString(), field("code").integerValue(), info->asDictionary()));
    }
    *error = "an unknown or malformed tagged value";
    return std::nullopt;
}

} // namespace

fnd::Value toWire(const fnd::Value& value, std::string* error)
{
    // Clearing is required, not just tidy: encode takes any text left in the error for a failure
    // of the element it has just encoded.
    error->clear();
    return encode(value, 0, error);
}

std::optional<fnd::Value> fromWire(const fnd::Value& value, std::string* error)
{
    error->clear();
    return decode(value, 0, error);
}

// Builds a four-byte big-endian length followed by the binary property list. On failure the result
// is an empty vector and the error is set.
std::vector<uint8_t> encodeFrame(const fnd::Dictionary& message, std::string* error)
{
    fnd::String writeError;
    const auto data = fnd::plist::write(fnd::Value::retain(&message), fnd::plist::Format::Binary, &writeError);
    if (!data) {
        *error = "the message is not a property list: " + std::string(writeError.utf8());
        return {};
    }
    if (data->length() > kMaxFrameBytes) {
        *error = "a frame above 4 MiB";
        return {};
    }
    // The limit checked above makes this narrowing lossless. A body of 300 bytes gets the prefix
    // 0, 0, 1, 44, since 300 = 1 * 256 + 44.
    const uint32_t n = uint32_t(data->length());
    std::vector<uint8_t> frame(4 + data->length());
    frame[0] = uint8_t(n >> 24);
    frame[1] = uint8_t(n >> 16);
    frame[2] = uint8_t(n >> 8);
    frame[3] = uint8_t(n);
    std::memcpy(frame.data() + 4, data->bytes(), data->length());
    return frame;
}

// Bytes before offset_ have been consumed already. Input may end anywhere, even within a length
// prefix, because next waits for the rest.
void FrameReader::append(const uint8_t* bytes, size_t length)
{
    if (offset_ > 0 && offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + length);
}

// One append can complete several frames, so callers repeat this until NeedMore, which consumes
// nothing. An oversized length is not consumed either, so calling again gives Bad again.
FrameReader::Status FrameReader::next(fnd::Ref<fnd::Dictionary>& message, std::string* error)
{
    const size_t available = buffer_.size() - offset_;
    if (available < 4)
        return Status::NeedMore;
    const uint8_t* p = buffer_.data() + offset_;
    const size_t length = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | size_t(p[3]);
    // Tested before waiting for the body, so a huge announced length is refused from its four
    // bytes alone instead of being buffered.
    if (length > kMaxFrameBytes) {
        *error = "a frame above 4 MiB";
        return Status::Bad;
    }
    if (available < 4 + length)
        return Status::NeedMore;
    fnd::String readError;
    // Parsing must come before the buffer is trimmed, since p points into it.
    const fnd::Value value = fnd::plist::read(p + 4, length, fnd::plist::Mutability::Immutable, nullptr, &readError);
    offset_ += 4 + length;
    if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    } else if (offset_ > 1024 * 1024) {
        // The unread tail is moved only after more than 1 MiB has been consumed, which avoids
        // shifting the buffer after every small frame.
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(offset_));
        offset_ = 0;
    }
    message = value.asDictionary();
    if (!message) {
        *error = value.isNil() ? "bytes that are not a property list" : "a frame that is not a dictionary";
        return Status::Bad;
    }
    return Status::Frame;
}

} // namespace ipc
