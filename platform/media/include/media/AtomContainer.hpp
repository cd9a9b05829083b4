#pragma once
// AtomContainer: a tree of atoms, each with a four-character type, an ID
// unique among the siblings of its type, a 1-based index among them, and
// either data (a leaf) or children. Its bytes: a 12-byte header (ten zero
// bytes, a 16-bit lock count of 0), then the root atom 'sean' with ID 1;
// every atom has a 20-byte header (32-bit size, type, ID, 16 reserved bits,
// 16-bit child count, 32 reserved bits), all big-endian, then its data or
// its children. The parser checks every size, count and reserved field and
// answers nil for anything else, so whatever it accepts writes back to the
// same bytes; the writer is deterministic.
// Atoms are named by AtomRef values that stay valid until the atom is
// removed; kRootAtom names the root.
// Ownership: reference counted. Threads: confined (one thread at a time).

#include "fnd/Data.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace media {

using AtomType = uint32_t;
using AtomID = uint32_t;
using AtomRef = int32_t;

inline constexpr AtomRef kRootAtom = 0;
inline constexpr AtomRef kNoAtom = -1;

/// A four-character code from its text ('twen' → 0x7477656E); shorter codes
/// are right-aligned ("in" → 0x696E), as the platform's constants are.
constexpr uint32_t fourCC(const char* text) noexcept
{
    uint32_t value = 0;
    for (int i = 0; i < 4 && text[i]; ++i)
        value = (value << 8) | uint8_t(text[i]);
    return value;
}

class AtomContainer final : public fnd::Object {
    FND_CLASS(AtomContainer, fnd::Object)
public:
    /// The bound on atoms a parsed container may hold (each costs 20 bytes).
    static constexpr size_t kMaxAtoms = 1u << 20;
    /// The bound on nesting a parsed container may have.
    static constexpr int kMaxDepth = 32;

    static fnd::Ref<AtomContainer> create();
    /// Nil when the bytes are not a well-formed container.
    static fnd::Ref<AtomContainer> createWithBytes(std::span<const uint8_t> bytes);
    static fnd::Ref<AtomContainer> createWithData(const fnd::Data& data);

    /// Inserts a child of `parent` with `data` (a leaf). `id` 0 picks the
    /// lowest unused ID of the type; `index` 0 appends, 1..n+1 inserts at
    /// that place among the parent's children of the type. kNoAtom when the
    /// parent is a leaf with data, the ID is taken, or the index is out of range.
    AtomRef insertChild(AtomRef parent, AtomType type, AtomID id, int index, std::span<const uint8_t> data = {});
    /// The child of `parent` of that type and ID; kNoAtom when none.
    AtomRef findChildByID(AtomRef parent, AtomType type, AtomID id) const;
    /// The index-th (1-based) child of that type; kNoAtom when none.
    AtomRef findChildByIndex(AtomRef parent, AtomType type, int index, AtomID* outID = nullptr) const;
    int countChildrenOfType(AtomRef parent, AtomType type) const;
    /// All children of `parent`, in order.
    std::vector<AtomRef> children(AtomRef parent) const;
    std::optional<AtomType> typeOf(AtomRef atom) const;
    std::optional<AtomID> idOf(AtomRef atom) const;
    /// A leaf's data; nothing for an unknown atom.
    std::optional<std::vector<uint8_t>> atomData(AtomRef atom) const;
    /// Replaces a leaf's data; false for the root, a parent, or no atom.
    bool setAtomData(AtomRef atom, std::span<const uint8_t> data);
    /// Removes the atom and its children; false for the root or no atom.
    bool removeAtom(AtomRef atom);

    std::vector<uint8_t> bytes() const;
    fnd::Ref<fnd::Data> data() const;

    ~AtomContainer() override;

private:
    AtomContainer();
    struct Node {
        AtomType type = 0;
        AtomID id = 0;
        AtomRef parent = kNoAtom;
        bool alive = true;
        std::vector<uint8_t> data;
        std::vector<AtomRef> children;
    };
    const Node* node(AtomRef atom) const;
    void writeNode(AtomRef atom, std::vector<uint8_t>& out) const;
    size_t atomSize(AtomRef atom) const;
    std::vector<Node> nodes_;
};

/// Big-endian helpers for atom payloads.
std::vector<uint8_t> bigEndian32(uint32_t value);
std::optional<uint32_t> readBigEndian32(std::span<const uint8_t> bytes, size_t offset = 0);
std::optional<uint16_t> readBigEndian16(std::span<const uint8_t> bytes, size_t offset = 0);

} // namespace media
