// The tables and helpers shared by the archivers: archive errors, the
// built-in value coders, class-name mappings and allow-list checks, varints.

#include "ArchiveSupport.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Number.hpp"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace fnd::archive {

// Keeps two process-wide lookup tables, one of built-in value coders and one of class-name
// mappings, each behind its own mutex. Value coders enter through registerValueCoder. After that,
// encoding finds one by asking each coder about the object, and decoding finds one by exact class
// record. An archive name becomes a class in resolveClassName, and the class can then be checked
// with classIsAllowed. The varint pair at the end is independent of both tables.
Ref<Error> makeArchiveError(int64_t code, const String& message)
{
    Ref<Dictionary> info
        = Dictionary::create({ { Value(NSLocalizedDescriptionKey), Value(message) } });
    return Error::create(String(NSCocoaErrorDomain), code, info);
}

// ---- Value coders -------------------------------------------------------------

namespace {

// The values of byClass, and the pointers that the lookups hand out after unlocking, aim into
// coders. Entries may be added but must not be removed or moved.
struct ValueCoderTable {
    std::mutex mutex;
    std::deque<ValueCoder> coders; // stable addresses
    std::unordered_map<const ClassInfo*, const ValueCoder*> byClass;
    std::unordered_map<std::string, const ClassInfo*> byName;
};

// Built on the first call, because coders register from static initialisers in other source files
// and the order between those files is not fixed.
ValueCoderTable& valueCoderTable()
{
    static auto* table = new ValueCoderTable(); // lives for the process
    return *table;
}

// The two directions are independent: setting a class for a name does not set a name for that
// class.
struct ClassNameTables {
    std::mutex mutex;
    std::unordered_map<std::string, const ClassInfo*> classForName; // unarchiving
    std::unordered_map<const ClassInfo*, std::string> nameForClass; // archiving
};

ClassNameTables& classNameTables()
{
    static auto* tables = new ClassNameTables(); // lives for the process
    return *tables;
}

} // namespace

void registerValueCoder(ValueCoder coder)
{
    ValueCoderTable& table = valueCoderTable();
    std::lock_guard lock(table.mutex);
    const ValueCoder& stored = table.coders.emplace_back(std::move(coder));
    for (const ClassInfo* cls : stored.classes) {
        // A later coder for the same class replaces the earlier one here, but a name keeps the
        // first class it was given, since emplace leaves an existing key alone.
        table.byClass[cls] = &stored;
        table.byName.emplace(cls->name(), cls);
    }
    if (!stored.classes.empty())
        for (const std::string& alias : stored.aliases)
            table.byName.emplace(alias, stored.classes.front());
}

const ValueCoder* valueCoderForObject(const Object& object)
{
    ValueCoderTable& table = valueCoderTable();
    std::lock_guard lock(table.mutex);
    // Coders are asked in registration order and the first to accept wins. The mutex is held
    // during takes, so a takes function must not call back into this table.
    for (const ValueCoder& coder : table.coders)
        if (coder.takes && coder.takes(object))
            return &coder;
    return nullptr;
}

const ValueCoder* valueCoderForClass(const ClassInfo& cls)
{
    ValueCoderTable& table = valueCoderTable();
    std::lock_guard lock(table.mutex);
    auto found = table.byClass.find(&cls);
    return found == table.byClass.end() ? nullptr : found->second;
}

const ClassInfo* valueClassNamed(std::string_view name)
{
    ValueCoderTable& table = valueCoderTable();
    std::lock_guard lock(table.mutex);
    auto found = table.byName.find(std::string(name));
    return found == table.byName.end() ? nullptr : found->second;
}

bool isValueClass(const ClassInfo& cls)
{
    ValueCoderTable& table = valueCoderTable();
    std::lock_guard lock(table.mutex);
    // Only listed records are keys in byClass, so the walk up the superclasses is what lets a
    // subclass of a value class count. valueCoderForClass makes no such walk.
    for (const ClassInfo* c = &cls; c; c = c->superclass())
        if (table.byClass.count(c))
            return true;
    return false;
}

// Nil would fall into the default branch and pass for a number, so callers test for it first, as
// valueIsOfClasses does.
const ClassInfo& classOfValue(const Value& value)
{
    switch (value.kind()) {
    case ValueKind::Object:
        return value.objectPointer()->objectClass();
    case ValueKind::Date:
        return DateObject::staticClass();
    case ValueKind::Null:
        return Null::staticClass();
    default:
        return Number::staticClass();
    }
}

// ---- Class names ----------------------------------------------------------------

const ClassInfo* defaultClassForClassName(std::string_view name)
{
    ClassNameTables& tables = classNameTables();
    std::lock_guard lock(tables.mutex);
    auto found = tables.classForName.find(std::string(name));
    return found == tables.classForName.end() ? nullptr : found->second;
}

void setDefaultClassForClassName(const ClassInfo& cls, std::string_view name)
{
    ClassNameTables& tables = classNameTables();
    std::lock_guard lock(tables.mutex);
    tables.classForName[std::string(name)] = &cls;
}

std::string defaultClassNameForClass(const ClassInfo& cls)
{
    ClassNameTables& tables = classNameTables();
    std::lock_guard lock(tables.mutex);
    auto found = tables.nameForClass.find(&cls);
    return found == tables.nameForClass.end() ? std::string() : found->second;
}

void setDefaultClassNameForClass(std::string_view name, const ClassInfo& cls)
{
    ClassNameTables& tables = classNameTables();
    std::lock_guard lock(tables.mutex);
    tables.nameForClass[&cls] = std::string(name);
}

const ClassInfo* resolveClassName(
    std::string_view name, const std::vector<std::pair<std::string, const ClassInfo*>>& perDecoding)
{
    // The first matching pair ends the search, even if its class is null, so a per-decoding entry
    // hides every later source.
    for (const auto& [mapped, cls] : perDecoding)
        if (mapped == name)
            return cls;
    if (const ClassInfo* cls = defaultClassForClassName(name))
        return cls;
    if (const ClassInfo* cls = valueClassNamed(name))
        return cls;
    return ClassRegistry::shared().classNamed(name);
}

bool classIsAllowed(const ClassInfo& cls, const std::vector<const ClassInfo*>& allowed,
    const std::vector<const std::vector<const ClassInfo*>*>& extra)
{
    // Value classes pass whatever the lists say. Null members of a list are skipped below, but the
    // list pointers in extra are dereferenced and must not be null.
    if (isValueClass(cls))
        return true;
    for (const ClassInfo* member : allowed)
        if (member && cls.isSubclassOf(*member))
            return true;
    for (const auto* list : extra)
        for (const ClassInfo* member : *list)
            if (member && cls.isSubclassOf(*member))
                return true;
    return false;
}

// Unlike classIsAllowed, this gives value classes no free pass: with an empty list, only nil is
// accepted.
bool valueIsOfClasses(const Value& value, const std::vector<const ClassInfo*>& classes)
{
    if (value.isNil())
        return true;
    const ClassInfo& cls = classOfValue(value);
    for (const ClassInfo* member : classes)
        if (member && cls.isSubclassOf(*member))
            return true;
    return false;
}

std::string classListText(const std::vector<const ClassInfo*>& classes)
{
    std::string text;
    for (size_t i = 0; i < classes.size(); ++i) {
        // Three classes A, B and C give "A, B or C": the separator before the last name is " or ".
        if (i > 0)
            text += i + 1 == classes.size() ? " or " : ", ";
        text += classes[i] ? classes[i]->name() : std::string("(none)");
    }
    return text;
}

// ---- Varints ----------------------------------------------------------------------

void appendVarint(std::vector<uint8_t>& out, uint64_t value)
{
    // The cast keeps the low eight bits, with the top bit marking that more follows. 300 is
    // written as 0xAC, then 300 >> 7 = 2 as 0x02.
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

std::optional<uint64_t> readVarint(const uint8_t* bytes, size_t end, size_t& pos)
{
    uint64_t value = 0;
    // Shifts run from 0 to 63, so at most ten bytes are read. 0xAC 0x02 gives 44 + (2 << 7) = 300.
    // A tenth byte that still has its top bit set ends the loop and yields nullopt.
    for (unsigned shift = 0; shift < 64; shift += 7) {
        if (pos >= end)
            return std::nullopt;
        uint8_t byte = bytes[pos++];
        uint64_t group = byte & 0x7F;
        // The tenth byte may only hold the top bit.
        if (shift == 63 && group > 1)
            return std::nullopt;
        value |= group << shift;
        if (!(byte & 0x80))
            return value;
    }
    return std::nullopt;
}

} // namespace fnd::archive
