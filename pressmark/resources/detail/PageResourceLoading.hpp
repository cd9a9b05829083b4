#pragma once
// What both local page-resource schemes share: a local image file answered
// as JPEG at quality 1.0 (MIME type "image/jpeg", length unknown, no text
// encoding, delivered in one piece), or a failure of code -1008 (resource
// unavailable) for a file that is refused, missing or not an image.
// Threads: pure functions; run on the thread of the load they answer.

#include "fnd/String.hpp"
#include "net/URLProtocol.hpp"

namespace pressmark::detail {

/// Images with more pixels than this are refused rather than re-encoded.
inline constexpr uint64_t kPageResourceMaximumPixels = 200'000'000;

/// Answers the request with the image file at `path` re-encoded as JPEG.
void answerWithJPEGOfImageFile(const fnd::String& path, const net::URLRequest& request, net::URLProtocolClient& client);
/// Fails the load with -1008; `reason` (never a file's contents) goes into the error's description.
void failPageResourceLoad(const net::URLRequest& request, net::URLProtocolClient& client, const fnd::String& reason);
/// The scheme of the request's URL equals `scheme`, ignoring case.
bool requestHasScheme(const net::URLRequest& request, std::string_view scheme);

} // namespace pressmark::detail
