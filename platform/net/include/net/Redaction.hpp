#pragma once
// Redaction of secrets from URL texts and errors before they are logged or
// handed to a user-visible error: the values of sensitive query keys
// (session_key, sig, api_sig, api_key, auth_token, frob, token, password, secret,
// access_token, pin; compared without case) become "…", and so does the
// password of a "user:password@" part.
// Threads: pure functions.

#include "fnd/Error.hpp"
#include "fnd/String.hpp"

namespace net {

fnd::String redactedURLString(const fnd::String& url);
/// The error with every URL text of its user information (failing URL
/// string, URL) redacted, underlying errors included; null stays null.
fnd::Ref<fnd::Error> redactedError(const fnd::Ref<fnd::Error>& error);

} // namespace net
