#pragma once
// Selector: an interned method name, the key of a class's method table.
// Two selectors made from the same text compare equal and share one name.
// Threads: immutable; interning takes a process-wide lock, comparison none.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace fnd {

class Selector {
public:
    /// The null selector (no name).
    constexpr Selector() noexcept = default;
    /// Interns `name`; the interned text lives for the whole process.
    explicit Selector(std::string_view name);

    std::string_view name() const noexcept { return name_ ? std::string_view(*name_) : std::string_view(); }
    bool isNull() const noexcept { return name_ == nullptr; }
    explicit operator bool() const noexcept { return name_ != nullptr; }

    bool operator==(const Selector& other) const noexcept { return name_ == other.name_; }
    size_t hash() const noexcept { return std::hash<const void*>()(name_); }

private:
    const std::string* name_ = nullptr;
};

/// NSSelectorFromString / NSStringFromSelector in name form.
inline Selector selectorFromString(std::string_view name) { return Selector(name); }

} // namespace fnd

template<>
struct std::hash<fnd::Selector> {
    size_t operator()(const fnd::Selector& s) const noexcept { return s.hash(); }
};
