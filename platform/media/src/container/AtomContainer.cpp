// Atom containers: the tree, its checked parser and its deterministic writer.

#include "media/AtomContainer.hpp"

#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <set>
#include <tuple>

// Holds a tree of typed, numbered atoms and converts it to and from bytes. The nodes sit in one
// vector and an AtomRef is an index into it, so refs stay valid when the vector grows; removal
// marks a node dead and its slot is not reused. createWithBytes checks the layout while it builds
// the nodes, and bytes writes the same layout by walking down from the root. An atom carries
// either data or children, a rule that the parser, insertChild and setAtomData each keep.
FND_DEFINE_CLASS(media::AtomContainer)

namespace media {
namespace {

constexpr size_t kContainerHeader = 12;
// Size, type and ID take 4 bytes each, then come 2 reserved bytes, 2 for the child count and 4
// more reserved, 20 in all.
constexpr size_t kAtomHeader = 20;
constexpr AtomType kRootType = fourCC("sean");

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// The caller must have checked that 4 bytes are there. The casts come before the shifts so that
// the top byte is not shifted into the sign bit of an int.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

} // namespace

std::vector<uint8_t> bigEndian32(uint32_t value)
{
    std::vector<uint8_t> out;
    put32(out, value);
    return out;
}

std::optional<uint32_t> readBigEndian32(std::span<const uint8_t> bytes, size_t offset)
{
    // Testing the offset first keeps the subtraction from wrapping around. With 10 bytes, offset 6
    // is the last that succeeds.
    if (offset > bytes.size() || bytes.size() - offset < 4)
        return std::nullopt;
    return get32(bytes.data() + offset);
}

std::optional<uint16_t> readBigEndian16(std::span<const uint8_t> bytes, size_t offset)
{
    if (offset > bytes.size() || bytes.size() - offset < 2)
        return std::nullopt;
    return get16(bytes.data() + offset);
}

AtomContainer::AtomContainer()
{
    Node root;
    root.type = kRootType;
    root.id = 1;
    // The root must be the first node, since kRootAtom is used as its index.
    nodes_.push_back(std::move(root));
}

AtomContainer::~AtomContainer() = default;

fnd::Ref<AtomContainer> AtomContainer::create() { return fnd::Ref<AtomContainer>::adopt(new AtomContainer()); }

fnd::Ref<AtomContainer> AtomContainer::createWithData(const fnd::Data& data)
{
    return createWithBytes(std::span<const uint8_t>(data.bytes(), data.length()));
}

// Returns null for a breach of the layout, and bytes left over after the root count as one. The
// smallest accepted input is 32 bytes: 12 zero bytes and a childless root of size 20.
fnd::Ref<AtomContainer> AtomContainer::createWithBytes(std::span<const uint8_t> bytes)
{
    if (bytes.size() < kContainerHeader + kAtomHeader)
        return nullptr;
    for (size_t i = 0; i < kContainerHeader; ++i)
        if (bytes[i] != 0)
            return nullptr;
    auto container = create();
    // An explicit stack of open parents: (node, end offset, children left).
    struct Open {
        AtomRef atom;
        size_t end;
        uint32_t childrenLeft;
    };
    std::vector<Open> stack;
    std::set<std::tuple<AtomRef, AtomType, AtomID>> seen; // siblings' (type, ID) are unique
    size_t at = kContainerHeader;
    bool rootSeen = false;
    while (at < bytes.size() || !stack.empty()) {
        // Close every parent whose children are all read.
        while (!stack.empty() && stack.back().childrenLeft == 0) {
            // The children must fill their parent exactly; a gap after the last child is an error.
            if (at != stack.back().end)
                return nullptr;
            stack.pop_back();
        }
        if (stack.empty()) {
            if (rootSeen)
                break;
        }
        if (bytes.size() - at < kAtomHeader)
            return nullptr;
        const uint8_t* h = bytes.data() + at;
        const uint32_t size = get32(h);
        const AtomType type = get32(h + 4);
        const AtomID id = get32(h + 8);
        const uint16_t reserved1 = get16(h + 12);
        const uint16_t childCount = get16(h + 14);
        const uint32_t reserved2 = get32(h + 16);
        // The size includes the header. It is compared with the bytes left, so that at + size
        // cannot pass the end of the input.
        if (size < kAtomHeader || reserved1 != 0 || reserved2 != 0 || size > bytes.size() - at)
            return nullptr;
        const size_t end = at + size;
        if (!stack.empty() && end > stack.back().end)
            return nullptr;
        AtomRef atom;
        if (!rootSeen) {
            if (type != kRootType || id != 1)
                return nullptr;
            rootSeen = true;
            atom = kRootAtom;
        } else {
            // ID 0 is refused because insertChild takes it as a request to pick an ID.
            if (container->nodes_.size() >= kMaxAtoms || id == 0)
                return nullptr;
            const AtomRef parent = stack.back().atom;
            if (!seen.insert({ parent, type, id }).second)
                return nullptr;
            Node n;
            n.type = type;
            n.id = id;
            n.parent = parent;
            atom = AtomRef(container->nodes_.size());
            container->nodes_.push_back(std::move(n));
            container->nodes_[size_t(parent)].children.push_back(atom);
            --stack.back().childrenLeft;
        }
        at += kAtomHeader;
        // Without children, the rest of the atom is its data. Otherwise reading goes on just past
        // the header, where the first child begins.
        if (childCount == 0) {
            container->nodes_[size_t(atom)].data.assign(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(end));
            at = end;
        } else {
            // The limit on open parents also bounds how deep atomSize and writeNode recurse over a
            // parsed tree.
            if (stack.size() >= size_t(kMaxDepth))
                return nullptr;
            stack.push_back(Open { atom, end, childCount });
        }
        if (stack.empty() && rootSeen)
            break;
    }
    if (!rootSeen || !stack.empty() || at != bytes.size())
        return nullptr;
    return container;
}

// Gives null for refs out of range and for removed atoms, so the public methods use it to check
// their arguments. The pointer may go stale once nodes_ grows.
const AtomContainer::Node* AtomContainer::node(AtomRef atom) const
{
    if (atom < 0 || size_t(atom) >= nodes_.size() || !nodes_[size_t(atom)].alive)
        return nullptr;
    return &nodes_[size_t(atom)];
}

AtomRef AtomContainer::insertChild(AtomRef parent, AtomType type, AtomID id, int index, std::span<const uint8_t> data)
{
    const Node* p = node(parent);
    // An atom with data takes no children, and 0xFFFF is the most that the 16-bit child count can
    // record.
    if (!p || !p->data.empty() || index < 0 || p->children.size() >= 0xFFFF)
        return kNoAtom;
    // Nesting stays within what the parser accepts.
    int depth = 1;
    for (AtomRef a = parent; nodes_[size_t(a)].parent != kNoAtom; a = nodes_[size_t(a)].parent)
        ++depth;
    if (depth > kMaxDepth)
        return kNoAtom;
    // ID 0 asks for the lowest free one: with siblings of this type numbered 1, 2 and 4, the new
    // atom gets 3.
    if (id == 0) {
        id = 1;
        while (findChildByID(parent, type, id) != kNoAtom)
            ++id;
    } else if (findChildByID(parent, type, id) != kNoAtom) {
        return kNoAtom;
    }
    const int count = countChildrenOfType(parent, type);
    if (index > count + 1)
        return kNoAtom;
    // The place among all children: before the index-th one of the type, or last.
    size_t place = p->children.size();
    // The index counts atoms of this type from 1, and both 0 and count + 1 mean last. With
    // children A, B, A, a new A at index 2 takes place 2, just before the second A.
    if (index > 0 && index <= count) {
        int seen = 0;
        for (size_t i = 0; i < p->children.size(); ++i)
            if (nodes_[size_t(p->children[i])].type == type && ++seen == index) {
                place = i;
                break;
            }
    }
    Node n;
    n.type = type;
    n.id = id;
    n.parent = parent;
    n.data.assign(data.begin(), data.end());
    const AtomRef atom = AtomRef(nodes_.size());
    nodes_.push_back(std::move(n));
    // The push_back may have moved the nodes, leaving p stale, so the parent is looked up again.
    auto& children = nodes_[size_t(parent)].children;
    children.insert(children.begin() + ptrdiff_t(place), atom);
    return atom;
}

AtomRef AtomContainer::findChildByID(AtomRef parent, AtomType type, AtomID id) const
{
    const Node* p = node(parent);
    if (!p)
        return kNoAtom;
    for (AtomRef child : p->children) {
        const Node& c = nodes_[size_t(child)];
        if (c.type == type && c.id == id)
            return child;
    }
    return kNoAtom;
}

AtomRef AtomContainer::findChildByIndex(AtomRef parent, AtomType type, int index, AtomID* outID) const
{
    const Node* p = node(parent);
    if (!p || index < 1)
        return kNoAtom;
    int seen = 0;
    for (AtomRef child : p->children) {
        const Node& c = nodes_[size_t(child)];
        if (c.type == type && ++seen == index) {
            // The ID is written only when a child is found; on failure the caller's variable keeps
            // its value.
            if (outID)
                *outID = c.id;
            return child;
        }
    }
    return kNoAtom;
}

int AtomContainer::countChildrenOfType(AtomRef parent, AtomType type) const
{
    const Node* p = node(parent);
    if (!p)
        return 0;
    return int(std::count_if(p->children.begin(), p->children.end(),
        [&](AtomRef child) { return nodes_[size_t(child)].type == type; }));
}

// The result is a copy, so a caller may insert or remove atoms while going through it.
std::vector<AtomRef> AtomContainer::children(AtomRef parent) const
{
    const Node* p = node(parent);
    return p ? p->children : std::vector<AtomRef> {};
}

std::optional<AtomType> AtomContainer::typeOf(AtomRef atom) const
{
    const Node* n = node(atom);
    return n ? std::optional<AtomType>(n->type) : std::nullopt;
}

std::optional<AtomID> AtomContainer::idOf(AtomRef atom) const
{
    const Node* n = node(atom);
    return n ? std::optional<AtomID>(n->id) : std::nullopt;
}

std::optional<std::vector<uint8_t>> AtomContainer::atomData(AtomRef atom) const
{
    const Node* n = node(atom);
    if (!n)
        return std::nullopt;
    return n->data;
}

bool AtomContainer::setAtomData(AtomRef atom, std::span<const uint8_t> data)
{
    const Node* n = node(atom);
    if (!n || atom == kRootAtom || !n->children.empty())
        return false;
    nodes_[size_t(atom)].data.assign(data.begin(), data.end());
    return true;
}

bool AtomContainer::removeAtom(AtomRef atom)
{
    const Node* n = node(atom);
    if (!n || atom == kRootAtom)
        return false;
    auto& siblings = nodes_[size_t(n->parent)].children;
    siblings.erase(std::find(siblings.begin(), siblings.end(), atom));
    std::vector<AtomRef> doomed { atom };
    // Descendants are worked off from a list, each adding its children before its own child list
    // is cleared. The slots stay in nodes_, so other refs keep their meaning and refs to removed
    // atoms fail in node().
    while (!doomed.empty()) {
        const AtomRef a = doomed.back();
        doomed.pop_back();
        Node& d = nodes_[size_t(a)];
        d.alive = false;
        doomed.insert(doomed.end(), d.children.begin(), d.children.end());
        d.children.clear();
        d.data.clear();
    }
    return true;
}

size_t AtomContainer::atomSize(AtomRef atom) const
{
    // The ref is not checked here, so it must be a valid one. A leaf with 4 bytes of data takes 24
    // bytes, and a root holding only that leaf takes 44.
    const Node& n = nodes_[size_t(atom)];
    size_t size = kAtomHeader + n.data.size();
    for (AtomRef child : n.children)
        size += atomSize(child);
    return size;
}

void AtomContainer::writeNode(AtomRef atom, std::vector<uint8_t>& out) const
{
    const Node& n = nodes_[size_t(atom)];
    put32(out, uint32_t(atomSize(atom)));
    put32(out, n.type);
    put32(out, n.id);
    out.push_back(0);
    out.push_back(0);
    out.push_back(uint8_t(n.children.size() >> 8));
    out.push_back(uint8_t(n.children.size()));
    put32(out, 0);
    // Since an atom has data or children but not both, at most one of these two steps writes
    // anything.
    out.insert(out.end(), n.data.begin(), n.data.end());
    for (AtomRef child : n.children)
        writeNode(child, out);
}

std::vector<uint8_t> AtomContainer::bytes() const
{
    std::vector<uint8_t> out(kContainerHeader, 0);
    out.reserve(kContainerHeader + atomSize(kRootAtom));
    writeNode(kRootAtom, out);
    return out;
}

fnd::Ref<fnd::Data> AtomContainer::data() const { return fnd::Data::create(bytes()); }

} // namespace media
