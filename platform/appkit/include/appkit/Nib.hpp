#pragma once
// Nibs: the kit's own interface files, one XML property list per nib
// ("<name>.nib.plist" in a bundle's resources), loaded through a keyed
// NibCoder so objects come up through their initWithCoder.
//
// The format (a dictionary):
//   "format"      1
//   "ownerClass"  the class the owner must be of (a kit class or one declared below)
//   "classes"     { name: { "superclass": name, "outlets": [key...], "actions": [selector...] } }:
//                 the classes the nib uses that the kit does not know (the
//                 owner's, a plug-in's); at load time each must be registered
//                 with the kit or a loaded bundle and have what it declares
//   "objects"     [ { "id": text, "class": name, key: value, ... } ... ] in awakeFromNib order
//   "connections" [ { "type": "outlet", "source": id, "key": key, "destination": id },
//                   { "type": "action", "source": id, "selector": name, "target": id or absent (first responder) },
//                   { "type": "binding", "source": id, "binding": name, "object": id, "keyPath": path,
//                     "options": { ... } } ]
//   "topLevel"    [ id ... ]: the objects handed back to the caller
// The id "File's Owner" is the owner given to the load. Values are strings,
// numbers, booleans, arrays, dictionaries, references { "ref": id } and
// nested objects (a dictionary with "class"); rectangles, points and sizes
// are arrays of 4 or 2 finite numbers within ±1e7.
//
// Loading is all or nothing: every class is looked up through class posing
// (an unknown one fails the load naming it), every object is made and
// decoded (a key no class reads, a reference to a missing object, a cycle
// of references such as subviews containing their ancestor, nesting deeper
// than 64, bad geometry: each fails naming the nib, the object and the
// key), then every connection is checked (the outlet's key settable on its
// source, the action answered by its target, a bindable source) before any
// is made; then outlets by key, actions as selectors, bindings, and
// awakeFromNib in list order with the owner last. A failed load changes
// nothing on the owner.
// Threads: the main thread (nib objects are views and windows).

#include "appkit/ClassPosing.hpp"
#include "fnd/Coder.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/String.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace appkit {

class ResourceBundle;

inline constexpr std::string_view kNibOwnerId = "File's Owner";
inline constexpr std::string_view kNibErrorDomain = "NibLoadingErrorDomain";

/// Objects that want a C++ call after their nib is connected (in place of a
/// registered "awakeFromNib" method).
class NibAwaking {
public:
    virtual ~NibAwaking() = default;
    virtual void awakeFromNib() = 0;
};

class NibDecoding;

/// The keyed coder of one nib object's dictionary.
class NibCoder final : public fnd::Coder {
public:
    bool allowsKeyedCoding() const override { return true; }
    /// A rectangle stored as [x, y, width, height]; false (and the load's error) when absent or bad.
    bool decodeRect(std::string_view key, fnd::Rect& rect);
    bool decodeSize(std::string_view key, fnd::Size& size);
    /// Objects this coder decodes as `from` are made as `to` (22.x's class-name mappings).
    void decodeClassNameAsClassName(const fnd::String& from, const fnd::String& to);
    /// The nib and object being decoded ("nib 'X', object 'y' (NSView)").
    fnd::String where() const;

    NibCoder(NibDecoding& loader, const fnd::Dictionary& object, std::string id, std::string className);

protected:
    bool hasKeyedValue(std::string_view key, const char* method) override;
    fnd::Value loadKeyedScalar(std::string_view key, const char* method) override;
    fnd::Value loadKeyedObject(std::string_view key, const std::vector<const fnd::ClassInfo*>& classes,
        const char* method) override;
    fnd::String errorContext() const override;

private:
    friend class NibDecoding;
    NibDecoding& loader_;
    const fnd::Dictionary& object_;
    std::string id_;
    std::string className_;
    std::vector<std::string> asked_;
};

class Nib : public fnd::Object {
    FND_CLASS(Nib, fnd::Object)
    /// Reads a nib file (at most 8 MiB); null with an error naming it when it is not a nib.
    static fnd::Ref<Nib> nibWithContentsOfFile(const fnd::String& path, fnd::Ref<fnd::Error>* error = nullptr);
    /// A nib from bytes; `name` names it in errors.
    static fnd::Ref<Nib> nibWithData(const fnd::Data& data, const fnd::String& name, fnd::Ref<fnd::Error>* error = nullptr);
    /// "<name>.nib.plist" of the bundle (null: the main bundle's resources).
    static fnd::Ref<Nib> nibNamed(const fnd::String& name, const ResourceBundle* bundle,
        fnd::Ref<fnd::Error>* error = nullptr);

    const fnd::String& name() const noexcept { return name_; }
    const fnd::Ref<fnd::Dictionary>& contents() const noexcept { return contents_; }

    /// instantiateNibWithOwner:topLevelObjects:. False with an error (and nothing changed) on failure.
    bool instantiateWithOwner(fnd::Object* owner, std::vector<fnd::Value>* topLevelObjects = nullptr,
        fnd::Ref<fnd::Error>* error = nullptr) const;

    /// What nibtool checks without making objects: the classes (kit or
    /// declared), the owner's and declared classes' outlets and actions, the
    /// references. Empty when the nib is sound; else one line per fault.
    std::vector<std::string> validate() const;
    /// The object tree, one object per line, indented by nesting, with the connections after it.
    std::string treeDescription() const;

    Nib() = default;

private:
    fnd::String name_;
    fnd::Ref<fnd::Dictionary> contents_;
};

/// NSBundle's loadNibNamed:owner: over a resource bundle (null: the main one).
bool loadNibNamed(const fnd::String& name, fnd::Object* owner, const ResourceBundle* bundle = nullptr,
    std::vector<fnd::Value>* topLevelObjects = nullptr, fnd::Ref<fnd::Error>* error = nullptr);

/// Geometry values of nibs: [x, y, w, h] and [w, h] of finite numbers within ±1e7.
std::optional<fnd::Rect> nibRectFromValue(const fnd::Value& value);
std::optional<fnd::Size> nibSizeFromValue(const fnd::Value& value);

} // namespace appkit
