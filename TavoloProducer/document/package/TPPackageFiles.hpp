#pragma once
// File helpers of the document package: the "mtg://" scheme, property-list
// cleaning, verified media copies and the carrying over of an earlier
// package's entries.

#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/String.hpp"

#include <optional>
#include <string>

namespace tppackage {

inline constexpr std::string_view kScheme = "mtg://";
inline constexpr std::string_view kModelFile = "data.mtgDoc";
inline constexpr std::string_view kAssetsFile = "user.mtgAssets";
inline constexpr std::string_view kPropertiesFile = "properties.plist";
inline constexpr std::string_view kMediaFolder = "Media";
inline constexpr std::string_view kThumbnailFolder = "QuickLook";
inline constexpr std::string_view kThumbnailFile = "Thumbnail.tiff";

/// Whether `name` is a single file-name component ("a.jpg", never "..",
/// "x/a" or empty): what may follow "mtg://".
bool isPackageFileName(std::string_view name);
/// The file an "mtg://" path names in the package at `package`: only a
/// single file-name component ("a.jpg", never "../a" or "x/a") is taken;
/// anything else answers none, logged. A path without the scheme is itself.
std::optional<fnd::String> resolvedPackagePath(const fnd::String& path, const std::string& package);
/// Whether `path` names a library key or another URL scheme rather than a file.
bool isSchemePath(std::string_view path);
/// A copy of a table keeping only what a property list can hold (text keys,
/// and values that are property-list values, checked through nested tables
/// and lists); what is dropped is named in one log line per key.
fnd::Ref<fnd::Dictionary> propertyListTable(const fnd::Dictionary& table);
/// Copies a regular file and checks the copy has the source's size; a
/// failed copy leaves no partial file.
bool copyFileVerified(const std::string& from, const std::string& to);
/// Every entry under `previous` that `destination` lacks, by relative path,
/// is hard-linked into it (copied where linking fails). False (error filled)
/// when an entry could not be carried over.
bool carryOverEntries(const std::string& previous, const std::string& destination, fnd::Ref<fnd::Error>* outError);
/// A posix error in the file domain for `path`.
fnd::Ref<fnd::Error> fileError(int code, const std::string& path, const std::string& reason);

} // namespace tppackage
