#pragma once
// The keys of the host's pasteboard data and of item records, and the type
// identifiers of its album groups, as the media browser's plug-in for the
// host's library names them.

#include <string_view>

namespace wd {

inline constexpr std::string_view WDIDKey = "ID";
inline constexpr std::string_view WDLumetraAlbumTypeKey = "AlbumType";
inline constexpr std::string_view WDLumetraAlbumNameKey = "AlbumName";
inline constexpr std::string_view WDLumetraCaptionKey = "Caption";
inline constexpr std::string_view WDLumetraImagePathKey = "ImagePath";
inline constexpr std::string_view WDLumetraListOfAlbumsKey = "List of Albums";
inline constexpr std::string_view WDLumetraMasterImageListKey = "Master Image List";
inline constexpr std::string_view WDLumetraPluginIdentifier = "org.lumetra.mediabrowser.LumetraPlugin";
inline constexpr std::string_view WDLumetraUserAlbumTypeIdentifier = "org.lumetra.mediabrowser.album.user";
inline constexpr std::string_view WDLumetraUserSmartAlbumTypeIdentifier = "org.lumetra.mediabrowser.album.smart";
inline constexpr std::string_view WDLumetraProjectAlbumTypeIdentifier = "org.lumetra.mediabrowser.album.project";

} // namespace wd
