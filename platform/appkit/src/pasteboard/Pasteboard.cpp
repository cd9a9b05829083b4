/*
 * Process-wide named boards that pass typed data from a writer to readers. A writer first declares
 * types, which empties the board and raises its change count, then stores bytes for them, or
 * leaves a type empty so that its owner is asked when it is read. Strings and property lists are
 * converted to and from bytes on top of setData and dataForType, so lazy provision serves them
 * too. One lock per board guards its types, entries and count, and it is released while an owner
 * runs.
 */
#include "appkit/Pasteboard.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/Value.hpp"

#include <algorithm>

FND_DEFINE_CLASS_NAMED(appkit::Pasteboard, "NSPasteboard", nullptr)

namespace appkit {

fnd::Ref<Pasteboard> Pasteboard::generalPasteboard() { return pasteboardWithName(NSGeneralPboard); }

fnd::Ref<Pasteboard> Pasteboard::pasteboardWithName(std::string_view name)
{
    static std::mutex registryLock;
    static auto* boards = new std::map<std::string, fnd::Ref<Pasteboard>, std::less<>>();
    std::lock_guard<std::mutex> hold(registryLock);
    auto it = boards->find(name);
    // Lookup and insertion share one hold of the lock, so two threads asking for the same new name
    // get the same board.
    if (it == boards->end())
        it = boards->emplace(std::string(name), fnd::Ref<Pasteboard>::adopt(new Pasteboard(fnd::String(name)))).first;
    return it->second;
}

long Pasteboard::declareTypes(const std::vector<fnd::String>& types, fnd::Object* owner)
{
    std::lock_guard<std::mutex> hold(lock_);
    order_.clear();
    entries_.clear();
    // A repeated type keeps its first entry, so order_ lists each type once: declaring A, B, A
    // leaves A, B.
    for (const auto& type : types)
        if (entries_.try_emplace(type, Entry { owner, nullptr }).second)
            order_.push_back(type);
    return ++changeCount_;
}

long Pasteboard::addTypes(const std::vector<fnd::String>& types, fnd::Object* owner)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Types already present keep their owner and data; new ones are appended with this owner. The
    // count stays as it is, so a dataForType call waiting on an owner remains valid.
    for (const auto& type : types)
        if (entries_.try_emplace(type, Entry { owner, nullptr }).second)
            order_.push_back(type);
    return changeCount_;
}

std::vector<fnd::String> Pasteboard::types() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return order_;
}

std::optional<fnd::String> Pasteboard::availableTypeFromArray(const std::vector<fnd::String>& types) const
{
    std::lock_guard<std::mutex> hold(lock_);
    // The caller's order decides, not the board's: asking for B, A on a board declared A, B gives
    // B.
    for (const auto& type : types)
        if (entries_.count(type))
            return type;
    return std::nullopt;
}

long Pasteboard::changeCount() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return changeCount_;
}

bool Pasteboard::setData(const fnd::Data& data, const fnd::String& type)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Only a declared type can take data. Storing leaves the change count alone, which lets an
    // owner call this from within dataForType, where the count must not move.
    auto it = entries_.find(type);
    if (it == entries_.end())
        return false;
    // A copy: later changes to the caller's data do not reach the board.
    it->second.data = fnd::Data::create(data.bytes(), data.length());
    return true;
}

fnd::Ref<fnd::Data> Pasteboard::dataForType(const fnd::String& type)
{
    fnd::Object* owner = nullptr;
    long count = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = entries_.find(type);
        if (it == entries_.end())
            return nullptr;
        if (it->second.data)
            return it->second.data;
        owner = it->second.owner;
        count = changeCount_;
    }
    // Lazily provided: ask the owner without the lock, then read what it set
    // (unless the board was declared again meanwhile).
    const fnd::Selector provide("pasteboard:provideDataForType:");
    if (!owner || !owner->respondsToSelector(provide))
        return nullptr;
    const fnd::Value arguments[] = { fnd::Value(fnd::Ref<fnd::Object>::retain(this)), fnd::Value(type) };
    owner->perform(provide, arguments);
    std::lock_guard<std::mutex> hold(lock_);
    auto it = entries_.find(type);
    // If the count was 4 when the owner was asked and a declareTypes call has made it 5, the
    // answer belongs to the old contents and nil is returned, even if the type was declared again.
    if (count != changeCount_ || it == entries_.end())
        return nullptr;
    return it->second.data;
}

bool Pasteboard::setString(const fnd::String& text, const fnd::String& type)
{
    const std::string utf8 = text.str();
    return setData(*fnd::Data::create(utf8.data(), utf8.size()), type);
}

std::optional<fnd::String> Pasteboard::stringForType(const fnd::String& type)
{
    auto data = dataForType(type);
    if (!data)
        return std::nullopt;
    return fnd::String(std::string_view(reinterpret_cast<const char*>(data->bytes()), data->length()));
}

bool Pasteboard::setPropertyList(const fnd::Value& propertyList, const fnd::String& type)
{
    fnd::String fault;
    auto data = fnd::plist::write(propertyList, fnd::plist::Format::Binary, &fault);
    // Encoding comes before any store, so a failure leaves the type's existing data untouched.
    if (!data) {
        fnd::log("NSPasteboard: \"%@\": not a property list for \"%@\": %@", name_, type, fault);
        return false;
    }
    return setData(*data, type);
}

fnd::Value Pasteboard::propertyListForType(const fnd::String& type)
{
    auto data = dataForType(type);
    // A type without data gives nil silently; only data that fails to parse is logged.
    if (!data)
        return {};
    fnd::String fault;
    fnd::Value value = fnd::plist::read(*data, fnd::plist::Mutability::Immutable, nullptr, &fault);
    if (value.isNil())
        fnd::log("NSPasteboard: \"%@\": the data for \"%@\" is not a property list: %@", name_, type, fault);
    return value;
}

} // namespace appkit
