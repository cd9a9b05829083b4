#pragma once
// Internal: the reader of WebDAV 207 Multi-Status bodies (PROPPATCH, OVERLAY
// and PROPFIND replies) over the safe XML parse. Each response gives its
// href (percent-decoded path) and every status it carries: the response's
// own, or one per propstat. A body that is not a multistatus, a response
// without href, or a status line that does not parse is refused as a whole.
// Threads: pure functions.

#include "fnd/Data.hpp"

#include <optional>
#include <string>
#include <vector>

namespace sv::detail {

struct MultistatusResponse {
    std::string href; // percent-decoded path, as the server wrote it
    std::vector<int> statuses; // never empty
    /// A property's text by namespace and local name, from 2xx propstats.
    std::vector<std::pair<std::pair<std::string, std::string>, std::string>> properties;
    bool succeeded() const;
    int firstFailedStatus() const; // 0 when all succeeded
};

/// The responses in document order; nothing when the body is malformed.
std::optional<std::vector<MultistatusResponse>> readMultistatus(const fnd::Data& body);
/// "HTTP/1.1 424 Failed Dependency" -> 424; nothing when it does not parse.
std::optional<int> statusOfLine(std::string_view line);
/// The path part of an href (absolute URL or path), percent-decoded.
std::optional<std::string> pathOfHref(std::string_view href);

} // namespace sv::detail
