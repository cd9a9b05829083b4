#pragma once
// XTDependency: names a dependency and whether it is optional.
// Threads: immutable; share freely.

#include "corwick/base/XTObject.hpp"
#include "fnd/String.hpp"

class XTDependency : public XTObject {
    FND_CLASS(XTDependency, XTObject)
    /// initWithName:optional:.
    static fnd::Ref<XTDependency> create(const fnd::String& name, bool optional);
    /// dependencyWithName:optional:.
    static fnd::Ref<XTDependency> dependencyWithName(const fnd::String& name, bool optional)
    {
        return create(name, optional);
    }
    /// dependencyWithName: (not optional).
    static fnd::Ref<XTDependency> dependencyWithName(const fnd::String& name)
    {
        return create(name, false);
    }

    const fnd::String& name() const noexcept { return dependencyName_; }
    bool optional() const noexcept { return optional_; }

protected:
    XTDependency(const fnd::String& name, bool optional)
        : dependencyName_(name)
        , optional_(optional)
    {
    }
    ~XTDependency() override = default;

private:
    fnd::String dependencyName_; // immutable text
    bool optional_;
};
