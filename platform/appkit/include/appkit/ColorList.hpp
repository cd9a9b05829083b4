#pragma once
// ColorList (NSColorList): an ordered list of named colours, editable or
// not, stored as a property list ({"name", "colors": [{"key", "space",
// "components"}]}). Reading takes outside data: a damaged file or value
// answers null with one log line, a malformed entry is skipped with one log
// line, and the list never holds two colours under one key. Writing goes to
// a temporary file renamed over the old one, so a failed save keeps it.
// Threads: not shared; the thread that made it.

#include "appkit/Color.hpp"
#include "fnd/Error.hpp"
#include "fnd/Value.hpp"

#include <vector>

namespace appkit {

/// The longest colour name (UTF-8 bytes) a list reads or a rename keeps.
inline constexpr size_t kMaxColorKeyLength = 1024;

class ColorList final : public fnd::Object {
    FND_CLASS(ColorList, fnd::Object)
    /// An empty, editable list.
    static fnd::Ref<ColorList> create(const fnd::String& name);
    /// The list a property list holds (as propertyList writes it); null (logged) when it is none.
    static fnd::Ref<ColorList> fromPropertyList(const fnd::Value& propertyList);
    /// The list in a file written by writeToFile; null (logged) when unreadable.
    static fnd::Ref<ColorList> readFromFile(const fnd::String& path);

    const fnd::String& name() const noexcept { return name_; }
    bool isEditable() const noexcept { return editable_; }
    void setEditable(bool editable) noexcept { editable_ = editable; }

    size_t count() const noexcept { return entries_.size(); }
    /// The keys in list order.
    std::vector<fnd::String> allKeys() const;
    /// Null when the key is absent.
    fnd::Ref<Color> colorWithKey(const fnd::String& key) const;
    /// The key's position; kNotFound when absent.
    size_t indexOfKey(const fnd::String& key) const;
    /// The colour at a position; null out of range.
    fnd::Ref<Color> colorAtIndex(size_t index) const;
    /// Replaces the key's colour or appends it. False (logged) when not editable or the key is empty.
    bool setColor(fnd::Ref<Color> color, const fnd::String& key);
    /// Inserts at `index` (clamped to the end); an existing key moves there.
    bool insertColor(fnd::Ref<Color> color, const fnd::String& key, size_t index);
    bool removeColorWithKey(const fnd::String& key);

    fnd::Value propertyList() const;
    /// XML property list, written atomically.
    bool writeToFile(const fnd::String& path, fnd::Ref<fnd::Error>* outError = nullptr) const;

private:
    ColorList() = default;
    struct Entry {
        fnd::String key;
        fnd::Ref<Color> color;
    };
    fnd::String name_;
    bool editable_ = true;
    std::vector<Entry> entries_;
};

} // namespace appkit
