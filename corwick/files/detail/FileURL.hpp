#pragma once
// File URLs as text: the "file://" form of a path and the path of such a URL.
// This is the platform's URL handling reduced to the file scheme, which is all
// the file objects need; it belongs with the platform's URL type once that
// exists.
// Threads: pure functions (fileURLForPath reads the working folder for a
// relative path).

#include "fnd/String.hpp"

#include <optional>

namespace files_detail {

/// "file://" followed by the absolute form of `path` (a relative path is taken
/// from the working folder), percent-escaped except for letters, digits,
/// "-._~/" and "!$&'()*+,;=:@".
fnd::String fileURLForPath(const fnd::String& path);

/// The path of a file URL: the scheme "file" (any case), an empty host or
/// "localhost", and a percent-escaped absolute path; a query or fragment is
/// dropped and a trailing "/" removed. nil for any other URL, a malformed
/// escape, or a path that would contain a zero byte.
std::optional<fnd::String> pathFromFileURL(const fnd::String& url);

} // namespace files_detail
