#pragma once
// Scripting object specifiers: how a script names an object inside the
// object tree of a program. An ObjectSpecifier (NSScriptObjectSpecifier)
// names objects under a key of a container, the container being named by
// another specifier (none means the top-level container the evaluation
// starts from). An IndexSpecifier (NSIndexSpecifier) names the element at
// an index of the container's to-many key (0-based; -1 is the last element).
//
// Class descriptions are the scripting class names of the containers and of
// the objects under the key, as the program's scripting dictionary names them
// (a child's specifier takes its parent specifier's keyClassDescription as
// its containerClassDescription).
//
// Evaluation reads keys through key-value coding: the container specifiers
// from the outermost in, then valueForKey(key) of the container found, which
// must be an array, then the element at the index. Failures answer nil and
// the reason (SpecifierError); an unknown key is caught, never thrown on.
// Chains are limited to kMaxChainLength specifiers.
// Ownership: a specifier retains its container specifier.
// Threads: immutable; share freely (evaluation calls the containers' getters
// on the caller's thread).

#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstddef>
#include <cstdint>

namespace fnd::scripting {

/// Why an evaluation failed (the platform's numbers).
enum class SpecifierError : int32_t {
    None = 0,
    NoTopLevelContainers = 1,
    ContainerSpecifier = 2, // a container was nil or not an object
    UnknownKey = 3,
    InvalidIndex = 4,
    Internal = 5, // the chain is too long
    OperationNotSupportedForKey = 6, // the key's value is not an array
};

class ObjectSpecifier : public Object {
    FND_CLASS(ObjectSpecifier, Object)
public:
    /// The longest chain of container specifiers (this one included).
    static constexpr size_t kMaxChainLength = 64;

    const String& containerClassDescription() const noexcept { return containerClassDescription_; }
    /// Null: the top-level container.
    const Ref<ObjectSpecifier>& containerSpecifier() const noexcept { return containerSpecifier_; }
    const String& key() const noexcept { return key_; }
    const String& keyClassDescription() const noexcept { return keyClassDescription_; }
    /// The number of specifiers in the chain, this one included.
    size_t chainLength() const noexcept { return chainLength_; }

    /// objectsByEvaluatingWithContainers:: the object this specifier names,
    /// starting from `topContainer`; nil when it names nothing, with the
    /// reason in `error` when that is not null.
    Value evaluate(const Object& topContainer, SpecifierError* error = nullptr) const;
    /// This specifier alone, in a container already found.
    virtual Value evaluateInContainer(const Value& container, SpecifierError& error) const = 0;

protected:
    ObjectSpecifier(String containerClassDescription, Ref<ObjectSpecifier> containerSpecifier, String key,
        String keyClassDescription);
    /// Same class descriptions, key and container chain.
    bool isEqualBase(const ObjectSpecifier& other) const;

private:
    String containerClassDescription_;
    Ref<ObjectSpecifier> containerSpecifier_;
    String key_;
    String keyClassDescription_;
    size_t chainLength_;
};

class IndexSpecifier final : public ObjectSpecifier {
    FND_CLASS(IndexSpecifier, ObjectSpecifier)
public:
    /// initWithContainerClassDescription:containerSpecifier:key:index:, with
    /// the scripting class of the objects under the key. Nil when the chain
    /// would pass kMaxChainLength.
    static Ref<IndexSpecifier> create(String containerClassDescription, Ref<ObjectSpecifier> containerSpecifier,
        String key, int64_t index, String keyClassDescription = String());

    int64_t index() const noexcept { return index_; }

    /// valueForKey(key) of the container as an array, element `index`
    /// (negative indexes count from the end).
    Value evaluateInContainer(const Value& container, SpecifierError& error) const override;

    /// "filters[2] of layers[0]": the key and index, then the container's.
    String description() const override;
    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    /// Immutable: the specifier itself.
    Ref<Object> copy() const override;

private:
    IndexSpecifier(String containerClassDescription, Ref<ObjectSpecifier> containerSpecifier, String key,
        int64_t index, String keyClassDescription);
    int64_t index_;
};

} // namespace fnd::scripting
