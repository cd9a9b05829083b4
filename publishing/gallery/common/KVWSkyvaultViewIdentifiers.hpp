#pragma once
// The gallery's view identifiers: the numbers by which the service tells the
// gallery index, albums, photos, videos and movies apart, by asset class
// name, from the "viewIdentifiers" of the service configuration or their
// defaults; and the asset type texts written beside them.
// Threads: pure functions of the configuration the caller passes.

#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

inline constexpr std::string_view SkyvaultViewIdentifierIndex = "SkyvaultViewIdentifierIndex";
inline constexpr std::string_view SkyvaultViewIdentifierAlbumPixora = "SkyvaultViewIdentifierAlbumPixora";
inline constexpr std::string_view SkyvaultViewIdentifierPhoto = "SkyvaultViewIdentifierPhoto";
inline constexpr std::string_view SkyvaultViewIdentifierVideo = "SkyvaultViewIdentifierVideo";
inline constexpr std::string_view SkyvaultViewIdentifierMovie = "SkyvaultViewIdentifierMovie";
inline constexpr std::string_view SkyvaultViewIdentifierSlideshow = "SkyvaultViewIdentifierSlideshow";
inline constexpr std::string_view SkyvaultViewIdentifierAlbumLumetra = "SkyvaultViewIdentifierAlbumLumetra";
inline constexpr std::string_view SkyvaultViewIdentifierNone = "SkyvaultViewIdentifierNone";

/// The number for an asset class; `configuration` is the service
/// configuration (its "viewIdentifiers" entry is read), null for the defaults.
uint64_t KVWViewIdentifierForAssetClass(std::string_view assetClass, const fnd::Dictionary* configuration);
fnd::String KVWViewIdentifierStringForAssetClass(std::string_view assetClass, const fnd::Dictionary* configuration);
/// "Album", "Photo", "Video", "Movie" or "Slideshow"; nothing for the others.
std::optional<fnd::String> KVWAssetTypeStringForAssetClass(std::string_view assetClass);
