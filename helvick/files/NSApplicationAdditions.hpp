#pragma once
// NSApplication(Additions): property lists kept in the application's folder
// under the user's Application Support folder ($XDG_DATA_HOME, the user
// domain's), optionally wrapped with a version ("version", "plist") so that
// an outdated stored copy gives way to the copy in the main bundle.
//
// The folder is the Application Support folder, then the main bundle's
// "CFBundleName" and "/", or the fallback name "Corvane Meridane"; it is made
// when missing each time it is asked for. Files are XML property lists,
// written atomically (a temporary file in the same folder, then a rename),
// so a failed write keeps the stored copy. File names stay inside the
// application's folder: a name that leads out of it (".." or an absolute
// path) is refused.
// Threads: any thread (the bundle setting is under a lock); writes to one file from two threads are not
// coordinated (the last rename wins, whole).

#include "fnd/Bundle.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <string_view>

namespace NSApplicationAdditions {

inline constexpr std::string_view kHelvickDefaultApplicationSupportPath = "~/Library/Application Support/";
inline constexpr std::string_view kHelvickDefaultApplicationBundleName = "Corvane Meridane";

/// The bundle whose name and resources are used: the main bundle unless
/// another was set (null restores it). Answers the previous setting.
fnd::Ref<fnd::Bundle> setApplicationBundle(fnd::Ref<fnd::Bundle> bundle);
/// The application's folder, made when missing.
fnd::String applicationSupportDirectoryPath();
/// The property list in the file at the standardised path; nil when the file
/// is missing or no property list.
fnd::Value readFromPath(const fnd::String& path, fnd::plist::Mutability mutability);
/// The stored list when its version is at least the minimum, else the
/// bundle's copy of the resource (extension "plist" when it has none), as
/// read; nil when neither is there or the resource name is empty.
fnd::Value readFromAppSupport(const fnd::String& fileName, const fnd::String& bundleResource,
    fnd::plist::Mutability mutability, uint64_t minimumVersion = 0);
/// Writes the list, wrapped with the version unless it is 0.
bool write(const fnd::Value& propertyList, const fnd::String& fileName, uint64_t version = 0);

} // namespace NSApplicationAdditions
