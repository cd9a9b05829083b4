#pragma once
// The client's open frame mappings by proxy, so a service's death unlinks
// the segments its client still maps.
#include "fnd/String.hpp"

namespace ipc {
class Proxy;
}

namespace ipc::frames {

void add(const Proxy* owner, const fnd::String& name);
void remove(const Proxy* owner, const fnd::String& name);
/// Unlinks every name still mapped for `owner`.
void unlinkFramesOf(const Proxy* owner);
/// Drops `owner`'s entries (the proxy goes).
void forgetOwner(const Proxy* owner);

} // namespace ipc::frames
