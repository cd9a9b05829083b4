// SequentialArchiver: writes items in order into nested payload buffers; an
// object's payload is finished in its own buffer, then framed into the one
// below it.

#include "SequentialArchiveState.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"

namespace fnd {

namespace archive {

namespace {

// Keeps the stacks of an object being written in step with the coder (also
// when an exception passes through).
class SequentialWriteScope {
public:
    SequentialWriteScope(SequentialEncodeState& state, const ClassInfo& cls)
        : state_(state)
        , level_(state.buffers.size())
    {
        // Pushes the object's own payload buffer and its class together; level_ was taken
        // beforehand, so it is the stack height to return to.
        state_.buffers.emplace_back();
        state_.classes.push_back(&cls);
    }
    ~SequentialWriteScope()
    {
        state_.classes.pop_back();
        // After take() the height already equals level_ and nothing happens. When the coder failed
        // or threw, the half-written payload is still there and is dropped here, so the parent's
        // buffer is on top again.
        if (state_.buffers.size() > level_)
            state_.buffers.resize(level_);
    }
    /// Takes the finished payload off the stack.
    std::vector<uint8_t> take()
    {
        // Call this at most once per scope. It pops the buffer, so that the next item() lands in
        // the parent's buffer, while the class stays on its stack until the scope ends.
        std::vector<uint8_t> payload = std::move(state_.buffers.back());
        state_.buffers.pop_back();
        return payload;
    }
    SequentialWriteScope(const SequentialWriteScope&) = delete;
    SequentialWriteScope& operator=(const SequentialWriteScope&) = delete;

private:
    SequentialEncodeState& state_;
    size_t level_;
};

} // namespace

SequentialEncodeState::SequentialEncodeState(SequentialArchiver& archiver)
    : owner(archiver)
{
    // The bottom buffer starts with the magic and collects the outermost items. No scope removes
    // it, and finishEncoding() hands out its contents.
    buffers.emplace_back(kSequentialMagic.begin(), kSequentialMagic.end());
}

bool SequentialEncodeState::fail(const std::string& message)
{
    owner.failWithError(makeArchiveError(kArchiveInvalidValue, owner.errorContext() + message));
    return false;
}

// Appends one item to the innermost open buffer: label length, label, byte count, bytes. A label
// "i" with four bytes becomes 1, 'i', 4 and then the four bytes. After a failure nothing more is
// appended.
void SequentialEncodeState::item(std::string_view label, const void* data, size_t size)
{
    if (failed())
        return;
    std::vector<uint8_t>& out = buffers.back();
    appendVarint(out, label.size());
    out.insert(out.end(), label.begin(), label.end());
    appendVarint(out, size);
    const auto* p = static_cast<const uint8_t*>(data);
    if (size > 0)
        out.insert(out.end(), p, p + size);
}

void SequentialEncodeState::object(const Value& value)
{
    if (failed())
        return;
    std::vector<uint8_t> payload;
    if (value.isNil()) {
        payload.push_back(static_cast<uint8_t>(SequentialObjectKind::Nil));
        item(kSequentialObjectLabel, payload.data(), payload.size());
        return;
    }
    // Scalars are written as the objects they box, each time they occur.
    bool identity = value.isObject();
    // Held for the whole call, because a scalar is boxed here and no other owner need exist for
    // that box.
    Ref<Object> held = value.object();
    const Object* object = held.get();
    if (identity) {
        // A second meeting with the same object writes only its number. The entry is made before
        // the object's contents are encoded, so an object that reaches itself also ends here
        // instead of recursing.
        if (auto found = byIdentity.find(object); found != byIdentity.end()) {
            payload.push_back(static_cast<uint8_t>(SequentialObjectKind::Reference));
            appendVarint(payload, found->second);
            item(kSequentialObjectLabel, payload.data(), payload.size());
            return;
        }
    }
    // The size of classes is the number of objects open at this moment, so this bounds the
    // recursion. The reader applies the same comparison to the same constant.
    if (static_cast<int>(classes.size()) >= kArchiveMaximumDepth) {
        fail("objects nest deeper than " + std::to_string(kArchiveMaximumDepth) + " levels");
        return;
    }
    const ClassInfo& cls = object->objectClass();
    const ValueCoder* valueCoder = valueCoderForObject(*object);
    RegisteredCoder registered;
    const Coding* coding = nullptr;
    if (valueCoder) {
        if (!valueCoder->encodeSequential) {
            fail("an object of class " + cls.name() + " cannot be archived");
            return;
        }
    } else {
        // Order of choice: a value coder, then a registered coder, then the object's own Coding
        // methods, and a superclass coder only if the object does not adopt Coding.
        registered = registeredCoderFor(cls);
        if (!registered.encode) {
            coding = dynamic_cast<const Coding*>(object);
            if (!coding)
                registered = registeredSuperclassCoderFor(cls);
        }
        if (!registered.encode && !coding) {
            fail("an object of class " + cls.name()
                + " cannot be archived: it is not a value class, has no coder and does not adopt "
                  "Coding");
            return;
        }
    }
    // Numbers are given before the contents are written, so an outer object holding two others is
    // 0 and they are 1 and 2. Boxed scalars take a number too, though no reference can name them,
    // because the reader counts each Object item.
    uint64_t index = objectCount++;
    if (identity) {
        byIdentity.emplace(object, index);
        // byIdentity is keyed by address. Keeping the value alive stops a later object from
        // getting the same address and being written as a reference to this one.
        retained.push_back(value);
    }
    SequentialWriteScope scope(*this, cls);
    // Use this reference only before the coder runs: a nested object adds to buffers, which may
    // move its elements.
    std::vector<uint8_t>& header = buffers.back();
    header.push_back(static_cast<uint8_t>(SequentialObjectKind::Object));
    appendVarint(header, cls.name().size());
    header.insert(header.end(), cls.name().begin(), cls.name().end());
    if (valueCoder)
        valueCoder->encodeSequential(*this, *object);
    else if (registered.encode)
        registered.encode(*object, owner);
    else
        coding->encodeWithCoder(owner);
    if (failed())
        return;
    payload = scope.take();
    item(kSequentialObjectLabel, payload.data(), payload.size());
}

} // namespace archive

SequentialArchiver::SequentialArchiver()
    : state_(std::make_unique<archive::SequentialEncodeState>(*this))
{
}

SequentialArchiver::~SequentialArchiver() = default;

Ref<Data> SequentialArchiver::archivedDataWithRootObject(const Value& root, Ref<Error>* outError)
{
    SequentialArchiver archiver;
    return archiver.archivedData(root, outError);
}

// Names the innermost object still open. By the time an exception reaches the outermost call the
// scopes have unwound, so that message carries no class.
String SequentialArchiver::errorContext() const
{
    if (state_->classes.empty())
        return String("sequential archiver: ");
    return String(
        "sequential archiver, in an object of class " + state_->classes.back()->name() + ": ");
}

void SequentialArchiver::storeSequentialValue(
    std::string_view typeLabel, const void* bytes, size_t size)
{
    if (state_->finished)
        refuse("encodeValueOfObjCType:at:", "encoding has finished");
    // "@" marks object items; a raw value under that label would be read back as an object.
    if (typeLabel.empty() || typeLabel == archive::kSequentialObjectLabel) {
        state_->fail("a value needs a type label other than \"\" and \"@\"");
        return;
    }
    state_->item(typeLabel, bytes, size);
}

void SequentialArchiver::storeSequentialObject(const Value& value)
{
    if (state_->finished)
        refuse("encodeObject:", "encoding has finished");
    // Counts nested calls, and counts back down when an exception passes through as well.
    struct Leave {
        int& calls;
        ~Leave() { --calls; }
    } leave { ++state_->calls };
    if (state_->calls > 1) {
        // Inside an object being written: the outermost call catches.
        state_->object(value);
        return;
    }
    // Only the outermost call turns exceptions into the archiver's error. Caught further in, the
    // exception would let the coders of the enclosing objects carry on after it.
    try {
        state_->object(value);
    } catch (const Exception& e) {
        state_->fail("encoding threw " + e.name().str() + ": " + e.reason().str());
    } catch (const std::exception& e) {
        state_->fail(std::string("encoding threw: ") + e.what());
    }
}

void SequentialArchiver::encodeRootObject(const Value& root) { encodeObject(root); }

Ref<Data> SequentialArchiver::finishEncoding(Ref<Error>* outError)
{
    // Set on failure too, so the archiver takes no more values whichever way this ends.
    state_->finished = true;
    if (!error())
        return Data::create(state_->buffers.front());
    Error::fill(outError, error());
    return nullptr;
}

Ref<Data> SequentialArchiver::archivedData(const Value& root, Ref<Error>* outError)
{
    encodeRootObject(root);
    return finishEncoding(outError);
}

} // namespace fnd
