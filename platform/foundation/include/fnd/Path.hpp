#pragma once
// fnd::path: the platform's path text operations on Strings (no file-system
// access except where a function says so).
// Threads: pure functions.

#include "fnd/String.hpp"

#include <vector>

namespace fnd::path {

/// "/a/b.txt" -> "b.txt"; "/a/b/" -> "b"; "/" -> "/".
String lastPathComponent(const String& path);
/// "a.tar.gz" -> "gz"; no dot in the last component -> "".
String pathExtension(const String& path);
/// "/a/b" -> "/a"; "/a" -> "/"; "a" -> "".
String deletingLastPathComponent(const String& path);
/// "a.tar.gz" -> "a.tar".
String deletingPathExtension(const String& path);
/// Joins with one "/" ("a/" + "/b" -> "a/b").
String appendingPathComponent(const String& path, const String& component);
/// "a" + "txt" -> "a.txt".
String appendingPathExtension(const String& path, const String& extension);
/// "/a/b" -> {"/", "a", "b"}; a trailing slash adds "/".
std::vector<String> pathComponents(const String& path);
String pathWithComponents(const std::vector<String>& components);
bool isAbsolutePath(const String& path);
/// "~" and "~/x" become the home folder ($HOME, else the password entry);
/// "~user/x" that user's home; anything else unchanged.
String expandTilde(const String& path);
/// The home-folder prefix replaced by "~".
String abbreviatingWithTilde(const String& path);
/// stringByStandardizingPath: expands "~", removes "." and empty components,
/// resolves ".." textually in absolute paths, drops a trailing "/".
String standardize(const String& path);
/// stringByResolvingSymlinksInPath: the standardised path with symbolic links
/// resolved where the file exists (realpath), else the standardised text.
String resolvingSymlinks(const String& path);
/// `path` names `base` itself or something inside it, after standardising
/// both (for traversal checks: "/a/b/../../etc" is not within "/a").
bool isWithin(const String& base, const String& path);

} // namespace fnd::path
