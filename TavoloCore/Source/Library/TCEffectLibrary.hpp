#pragma once
// TCEffectLibrary: the one reader of the effect-library folders on disk,
// shared by the renderer's description managers and the producer's
// catalogues, so that an identifier means the same description to both. It
// knows the folders and their order, the list files, the bundles of each
// kind and the checks on paths built from library data; each caller
// assembles descriptions from what it hands back in its own way.
//
// Folders: the application-support folder of the user domain, then of the
// local domain, each joined with "WendlowSlideshow" (fnd::searchPaths, so
// $XDG_DATA_HOME and $FND_LOCAL_ROOT move them). Missing folders and files
// are not errors: they read as empty.
// Paths from library data: identifiers and composition names holding "/" or
// ".." are refused with one log line, and the entry is left out; a path that
// library data gives whole is accepted only inside a library folder.
// Ownership: the dictionaries handed out are new, mutable containers
// (read with mutable containers) owned by the caller.
// Threads: the functions are safe from any thread; they keep no state.

#include "fnd/Bundle.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <functional>
#include <vector>

/// One kind of bundle of the library.
struct TCEffectLibraryBundleKind {
    const char* folder; ///< folder of the kind inside a library folder ("Effects")
    const char* extension; ///< bundle extension ("tvlEffect")
    const char* descriptionResource; ///< description resource name ("EffectDescription")
};

/// One bundle found in a kind's folder, with both description resources read.
struct TCEffectLibraryBundle {
    fnd::String identifier; ///< the folder name without its extension
    fnd::String bundlePath; ///< the bundle folder
    fnd::Ref<fnd::Dictionary> description; ///< the description resource (mutable containers)
    fnd::Ref<fnd::Dictionary> localizedDescription; ///< "LocalizedDescription" (mutable containers)
};

class TCEffectLibrary {
public:
    static const TCEffectLibraryBundleKind kEffects;
    static const TCEffectLibraryBundleKind kFilters;
    static const TCEffectLibraryBundleKind kTransitions;
    static const TCEffectLibraryBundleKind kFrames;
    static const TCEffectLibraryBundleKind kStyles;

    /// The library folders in search order: user domain, then local domain.
    static std::vector<fnd::String> libraryFolders();

    /// A name usable as one path component: not empty, no "/" and no "..".
    static bool isSafeLibraryName(const fnd::String& name);
    /// `path` lies inside one of `folders` (after resolving links and "..").
    static bool isPathInsideLibrary(const fnd::String& path, const std::vector<fnd::String>& folders);

    /// The dictionary in the file `fileName` of a library folder (mutable
    /// containers); null when the file is missing or holds no dictionary. For
    /// the tables whose values are not descriptions (category names).
    static fnd::Ref<fnd::Dictionary> readDictionaryFile(const fnd::String& folder, const fnd::String& fileName);

    /// Reads the list file `fileName` of a library folder and calls `entry`
    /// for each identifier whose value is a dictionary, in file order. With a
    /// `compositionFolder` ("Effects", "Frames"), an entry is taken only when
    /// <folder>/<compositionFolder>/<id>.qtz exists, and that path is passed
    /// as `compositionPath` (empty otherwise). Unsafe identifiers are refused.
    static void readListFile(const fnd::String& folder, const fnd::String& fileName,
        const fnd::String& compositionFolder,
        const std::function<void(const fnd::String& identifier, const fnd::Ref<fnd::Dictionary>& entry,
            const fnd::String& compositionPath)>& entry);

    /// Lists the kind's bundle folder and calls `bundle` for every entry whose
    /// extension is the kind's, that opens as a bundle and has both
    /// description resources as dictionaries, in the listing's order.
    static void readBundles(const fnd::String& folder, const TCEffectLibraryBundleKind& kind,
        const std::function<void(const TCEffectLibraryBundle& bundle)>& bundle);

    /// Sets `path` to "%@/Contents/Resources/%@" of the bundle path and a
    /// "patchName" (empty when there is no "patchName"). False, with one log
    /// line naming `identifier`, when the name is not a string or not a safe
    /// name: the caller then leaves the bundle out.
    static bool compositionPathInBundle(const fnd::String& bundlePath, const fnd::Value& patchName,
        const fnd::String& identifier, fnd::String* path);
};
