#pragma once
// Debugging dumps of engine images (DGImage::dumpImage and its companions):
// written only while the user default kDGImageDumpsDefaultKey is true, into
// one per-user folder, "Ostrite-<user id>" under $TMPDIR (/tmp when unset),
// made with mode 0700 and used only while it is a real folder of the user
// with no access for others. Dump files are made there with
// O_CREAT | O_EXCL | O_NOFOLLOW (mode 0600), so an existing file or link is
// never written through.
// Threads: any thread; the file counter is atomic and made once.

#include "corwick/files/XTFile.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <string_view>

/// The user default that switches the dumps on (a boolean; off when unset).
inline constexpr std::string_view kDGImageDumpsDefaultKey = "__dumpImages";

/// Whether the dump default is on.
bool DGImageDumpsEnabled();
/// The dump folder, made when missing; empty when dumps are off or the
/// folder is not safe to use.
fnd::String DGImageDumpFolder();
/// A new file object for the fresh path "<folder>/dump-<name>-<pid>-<n>.tiff"
/// (n from a process-wide counter); null when there is no dump folder.
fnd::Ref<XTFile> DGTempOstriteFileWithName(const fnd::String& name);
