#pragma once
// Helpers shared by the upload and the messenger: the legacy form of URL
// escaping, and the rule for where credentials may go.
// Threads: pure functions; any thread.

#include "fnd/String.hpp"
#include "fnd/URL.hpp"

namespace pmhttp::detail {

/// Every UTF-8 byte that a URL cannot hold (space, "%", quotes, "<>\^`{|}",
/// controls, non-ASCII) as "%XX"; the reserved characters stay as they are.
fnd::String escapedURLString(const fnd::String& text);

/// Credentials may go over https, or over plain http to a loopback address.
bool mayCarryCredentials(const fnd::URL& url);

} // namespace pmhttp::detail
