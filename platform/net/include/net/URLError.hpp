#pragma once
// Errors of URL loading, in the URL error domain ("NSURLErrorDomain") with
// the platform's codes. Transport failures of the HTTP engine map as below;
// the engine's own numeric code is in the user information under
// kNetEngineErrorCodeKey, the failing URL under "NSErrorFailingURLStringKey".
//
//   could not resolve host / proxy        -1003 / -1004
//   could not connect                     -1004
//   timed out                             -1001
//   connection lost (send, receive, partial body, empty reply)  -1005
//   malformed reply (also HTTP/0.9), header too large  -1011
//   too many redirects                    -1007
//   body larger than the limit            -1103
//   content decoding failed               -1015
//   TLS: peer certificate not trusted     -1202, host name mismatch -1202,
//        handshake failed                 -1200
//   unsupported scheme (checked before any network use)  -1002
//   redirect to another origin that would re-send the body  -1021
//   anything else                         -1 (unknown)
// Threads: stateless functions; errors are immutable.

#include "fnd/Error.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <string_view>

namespace net {

inline constexpr int64_t NSURLErrorUnknown = -1;
inline constexpr int64_t NSURLErrorCancelled = -999;
inline constexpr int64_t NSURLErrorBadURL = -1000;
inline constexpr int64_t NSURLErrorTimedOut = -1001;
inline constexpr int64_t NSURLErrorUnsupportedURL = -1002;
inline constexpr int64_t NSURLErrorCannotFindHost = -1003;
inline constexpr int64_t NSURLErrorCannotConnectToHost = -1004;
inline constexpr int64_t NSURLErrorNetworkConnectionLost = -1005;
inline constexpr int64_t NSURLErrorHTTPTooManyRedirects = -1007;
inline constexpr int64_t NSURLErrorResourceUnavailable = -1008;
inline constexpr int64_t NSURLErrorRedirectToNonExistentLocation = -1010;
inline constexpr int64_t NSURLErrorBadServerResponse = -1011;
inline constexpr int64_t NSURLErrorUserCancelledAuthentication = -1012;
inline constexpr int64_t NSURLErrorUserAuthenticationRequired = -1013;
inline constexpr int64_t NSURLErrorCannotDecodeContentData = -1015;
/// A redirect to another origin that would send the request's body there
/// again (the caller did not allow that origin): not followed.
inline constexpr int64_t NSURLErrorRequestBodyStreamExhausted = -1021;
/// A request that would send credentials over plain http to a host that is
/// not a loopback address, or a redirect from https to http.
inline constexpr int64_t NSURLErrorAppTransportSecurityRequiresSecureConnection = -1022;
inline constexpr int64_t NSURLErrorFileDoesNotExist = -1100;
inline constexpr int64_t NSURLErrorDataLengthExceedsMaximum = -1103;
inline constexpr int64_t NSURLErrorSecureConnectionFailed = -1200;
inline constexpr int64_t NSURLErrorServerCertificateUntrusted = -1202;

inline constexpr std::string_view NSErrorFailingURLStringKey = "NSErrorFailingURLStringKey";
/// The HTTP engine's own error code (an integer) when it caused the error.
inline constexpr std::string_view kNetEngineErrorCodeKey = "NetEngineErrorCode";

/// An error of the URL domain with a description and the failing URL (may be empty).
fnd::Ref<fnd::Error> makeURLError(int64_t code, const fnd::String& failingURL, const fnd::String& description);

} // namespace net
