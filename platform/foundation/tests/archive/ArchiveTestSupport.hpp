#pragma once
// Classes and helpers shared by the archive tests: a graph node that codes
// itself, a probe whose coding is supplied by each test, a class coded from
// outside (with a subclass that inherits the coder), a plain object that
// cannot be archived, and builders of hand-made keyed archives.

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Coder.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/UID.hpp"

#include <functional>
#include <string>
#include <vector>

/// A node of a test graph: a name, a peer (may close a cycle) and children.
class ArchiveTestNode final : public fnd::Object, public fnd::Coding {
    FND_CLASS(ArchiveTestNode, fnd::Object)
    ArchiveTestNode() = default;
    static fnd::Ref<ArchiveTestNode> create(fnd::String name);

    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;

    fnd::String name;
    fnd::Value peer; // another node (breaks cycles when reset)
    fnd::Value children; // an array, or nil
};

/// A class whose coding each test supplies through the two hooks.
class ArchiveTestProbe final : public fnd::Object, public fnd::Coding {
    FND_CLASS(ArchiveTestProbe, fnd::Object)
    ArchiveTestProbe() = default;

    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;

    /// Set by the test for its own archive; reset by ProbeHooks.
    static std::function<void(const ArchiveTestProbe&, fnd::Coder&)> encodeHook;
    static std::function<bool(ArchiveTestProbe&, fnd::Coder&)> decodeHook;
    fnd::Value payload; // what the decode hook kept
};

/// Installs probe hooks for a scope.
struct ProbeHooks {
    ProbeHooks(std::function<void(const ArchiveTestProbe&, fnd::Coder&)> encode,
        std::function<bool(ArchiveTestProbe&, fnd::Coder&)> decode)
    {
        ArchiveTestProbe::encodeHook = std::move(encode);
        ArchiveTestProbe::decodeHook = std::move(decode);
    }
    ~ProbeHooks()
    {
        ArchiveTestProbe::encodeHook = nullptr;
        ArchiveTestProbe::decodeHook = nullptr;
    }
};

/// A colour-like class with no Coding of its own: its coder is registered
/// from outside (ArchiveTestColor::registerTestCoder), keyed and sequential.
class ArchiveTestColor : public fnd::Object {
    FND_CLASS(ArchiveTestColor, fnd::Object)
    ArchiveTestColor() = default;
    static fnd::Ref<ArchiveTestColor> create(double r, double g, double b);
    static void registerTestCoder();
    bool isEqual(const fnd::Object& other) const override;

    double red = 0, green = 0, blue = 0;
};

/// A subclass without a coder of its own: it uses its superclass's.
class ArchiveTestCalibratedColor final : public ArchiveTestColor {
    FND_CLASS(ArchiveTestCalibratedColor, ArchiveTestColor)
    ArchiveTestCalibratedColor() = default;
};

/// An object that no coder knows.
class ArchiveTestPlain final : public fnd::Object {
    FND_CLASS(ArchiveTestPlain, fnd::Object)
    ArchiveTestPlain() = default;
};

namespace archivetest {

/// A UID value.
inline fnd::Value uid(uint64_t n) { return fnd::Value(fnd::plist::UID::create(n)); }

/// A class dictionary {"$classname": name, "$classes": [name, "NSObject"]}.
fnd::Value classEntry(const std::string& name);

/// The bytes of a keyed archive from a hand-made "$objects" and "$top".
fnd::Ref<fnd::Data> keyedArchive(const std::vector<fnd::Value>& objects, const fnd::Value& top);
/// The same with {"root": UID(1)} as "$top".
fnd::Ref<fnd::Data> keyedArchive(const std::vector<fnd::Value>& objects);

/// A dictionary from string keys (a shorter form for entries).
fnd::Ref<fnd::Dictionary> dict(std::initializer_list<std::pair<const char*, fnd::Value>> entries);

/// The error's description, or "" when there is none.
std::string describe(const fnd::Ref<fnd::Error>& error);

} // namespace archivetest
