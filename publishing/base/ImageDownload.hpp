#pragma once
// The social plug-ins' image download engine: one image fetched
// synchronously on the calling thread (60 s time-out), https only (plain
// http to a loopback host), the host's User-Agent on every hop (redirects
// keep the request's header fields), authentication challenges cancelled
// (-1012) so no credential of a session goes to an image host, a status
// outside 2xx or an empty body a failure. The error's URL texts are redacted.
// Threads: runs on the calling thread; `abort` may be set from any thread.

#include "fnd/Data.hpp"
#include "fnd/Error.hpp"
#include "fnd/String.hpp"

#include <atomic>

namespace publishing {

/// The image, or null with `error` set.
fnd::Ref<fnd::Data> downloadImage(const fnd::String& url, const fnd::String& userAgent, const std::atomic<bool>* abort,
    fnd::Ref<fnd::Error>& error);

} // namespace publishing
