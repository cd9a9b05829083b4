#pragma once
// The exported keys and error domains of the media sync library. The host uses
// them as dictionary keys and error domains; the library itself reads none of
// them except the local error domain, under which it reports its own errors.
// Threads: constants; share freely.

#include <string_view>

inline constexpr std::string_view kMSLocalErrorDomain = "kMSLocalErrorDomain";
inline constexpr std::string_view kMSRemoteErrorDomain = "kMSRemoteErrorDomain";
inline constexpr std::string_view kMSUuid = "MSUuid";
inline constexpr std::string_view kMSName = "MSName";
inline constexpr std::string_view kMSCreationDate = "MSCreationDate";
inline constexpr std::string_view kMSLastModifiedDate = "MSLastModifiedDate";
inline constexpr std::string_view kMSLastSyncDate = "MSLastSyncDate";
inline constexpr std::string_view kMSChildContainers = "MSChildContainers";
/// Spelled with the leading k, unlike its siblings.
inline constexpr std::string_view kMSChildMedia = "kMSChildMedia";
