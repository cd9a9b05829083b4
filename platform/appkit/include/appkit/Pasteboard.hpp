#pragma once
// Pasteboard (NSPasteboard), in-process only: named boards holding data by
// type. `declareTypes` clears the board, records the types and the owner, and
// bumps the change count; an owner may provide data lazily: a declared type
// without data is asked of the owner ("pasteboard:provideDataForType:" with
// the board and the type) on first read. Strings are stored as UTF-8.
// Property lists are stored serialized (binary), so every read answers a
// fresh copy that later changes on either side do not reach.
// Ownership: boards live for the process; owners are not retained (an owner
// that goes away must declare again or clear its board first).
// Threads: safe from any thread (one mutex per board, never held across the
// owner's callback).

#include "fnd/Data.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace appkit {

inline constexpr std::string_view NSGeneralPboard = "general pasteboard";
inline constexpr std::string_view NSDragPboard = "drag pasteboard";
inline constexpr std::string_view NSStringPboardType = "NSStringPboardType";

class Pasteboard final : public fnd::Object {
    FND_CLASS(Pasteboard, fnd::Object)
    static fnd::Ref<Pasteboard> generalPasteboard();
    /// The board of that name, made on first use.
    static fnd::Ref<Pasteboard> pasteboardWithName(std::string_view name);

    const fnd::String& name() const noexcept { return name_; }
    /// Clears the board, declares `types`, remembers the owner; the new change count.
    long declareTypes(const std::vector<fnd::String>& types, fnd::Object* owner);
    /// Adds types to the current declaration; the change count.
    long addTypes(const std::vector<fnd::String>& types, fnd::Object* owner);
    std::vector<fnd::String> types() const;
    /// The first of `types` the board holds; empty when none.
    std::optional<fnd::String> availableTypeFromArray(const std::vector<fnd::String>& types) const;
    long changeCount() const;

    /// False when the type is not declared.
    bool setData(const fnd::Data& data, const fnd::String& type);
    fnd::Ref<fnd::Data> dataForType(const fnd::String& type);
    bool setString(const fnd::String& text, const fnd::String& type);
    std::optional<fnd::String> stringForType(const fnd::String& type);
    /// False (logged) when the type is not declared or the value is not a property list.
    bool setPropertyList(const fnd::Value& propertyList, const fnd::String& type);
    /// A copy of the property list under the type; nil when there is none or the data is not one.
    fnd::Value propertyListForType(const fnd::String& type);

    explicit Pasteboard(fnd::String name) : name_(std::move(name)) { }

private:
    struct Entry {
        fnd::Object* owner = nullptr;
        fnd::Ref<fnd::Data> data;
    };
    fnd::String name_;
    mutable std::mutex lock_;
    long changeCount_ = 0;
    std::vector<fnd::String> order_;
    std::map<fnd::String, Entry> entries_;
};

} // namespace appkit
