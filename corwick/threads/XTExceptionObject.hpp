#pragma once
// XTExceptionObject: an exception that a message handler raised, carried as
// an object in the payload of the error reply (under "XTException") that its
// thread sends in the handler's place.
// Ownership: holds a copy of the exception.
// Threads: immutable; share freely.

#include "fnd/Exception.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <string_view>

/// Payload key of the exception raised by a handler, in its error reply.
inline constexpr std::string_view kXTExceptionKey = "XTException";

/// The exception a handler raised, as an object (payload "XTException").
class XTExceptionObject : public fnd::Object {
    FND_CLASS(XTExceptionObject, fnd::Object)
    static fnd::Ref<XTExceptionObject> create(const fnd::Exception& exception);
    const fnd::Exception& exception() const noexcept { return exception_; }
    const fnd::String& name() const noexcept { return exception_.name(); }
    const fnd::String& reason() const noexcept { return exception_.reason(); }
    fnd::String description() const override { return exception_.description(); }

protected:
    explicit XTExceptionObject(const fnd::Exception& exception)
        : exception_(exception)
    {
    }
    ~XTExceptionObject() override = default;

private:
    fnd::Exception exception_;
};
