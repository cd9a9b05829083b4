#pragma once
// The host's two delegates of a print service: the delegate, told of the
// order's steps, and the UI delegate, asked about windows and alerts. Every
// message is optional: a host answers answers(selector) with YES for the
// messages it takes, and the library sends a message (or asks a question)
// only after that test. A question the delegate does not answer keeps the
// library's own answer. Selectors are the messages' platform names
// ("rezIrazuvavVersionedDataClientVersionValue").
// Ownership: the library never owns a delegate; the host keeps it alive while
// a service or an order may talk to it.
// Threads: main thread.

#include "fnd/String.hpp"

#include <string_view>

/// The service delegate (the host's `printService:` receiver).
class PSServiceDelegate {
public:
    virtual ~PSServiceDelegate() = default;
    /// respondsToSelector: for the messages below (and those the order adds).
    virtual bool answers(std::string_view /*selector*/) const { return false; }
    /// The client version that versioned data files must carry; asked only
    /// when answers("rezIrazuvavVersionedDataClientVersionValue").
    virtual fnd::String rezIrazuvavVersionedDataClientVersionValue() { return fnd::String(); }
};

/// The UI delegate (windows, progress and alert panels of the order).
class PSServiceUIDelegate {
public:
    virtual ~PSServiceUIDelegate() = default;
    /// respondsToSelector: for the UI messages of the order.
    virtual bool answers(std::string_view /*selector*/) const { return false; }
};

/// The selector of the version question.
inline constexpr std::string_view PSVersionedDataClientVersionSelector = "rezIrazuvavVersionedDataClientVersionValue";
