#pragma once
// Composition: a patch tree as a file. The file is an XML property list:
//   { format = "tavolo-composition"; formatVersion = 1;
//     rootPatch = { class; identifier (optional); state }; }
// with each patch's state as Patch::state() writes it (colours as {red,
// green, blue, alpha}, structures as arrays or dictionaries, images never).
// fromFile reads and validates the whole file before anything is made: at
// most 16 MiB, 64 levels of nested patches and 20000 patches; every record of
// the expected type; every input value checked against its port by building
// the tree once; unknown keys ignored. A file that fails gives null and an
// error. createPatch builds a fresh tree each time: an unknown class becomes a
// MissingPatch that keeps its record, and the complete flag is YES only when
// every node was made and every connection and publication resolved.
// Paths inside compositions resolve only within the composition's folder or
// the library roots (setLibraryRoots); anything else is refused and logged.
// Ownership: reference counted; holds the validated record.
// Threads: immutable once made; any thread. The library roots are guarded by
// a mutex.

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"
#include "qc/Patch.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {
class Data;
class Dictionary;
class Error;
}

namespace qc {

inline constexpr size_t kMaximumCompositionBytes = 16u << 20;
inline constexpr int kMaximumCompositionDepth = 64;
inline constexpr size_t kMaximumCompositionNodes = 20000;
/// Errors of composition files.
inline constexpr const char* kCompositionErrorDomain = "QCCompositionErrorDomain";

/// The "compositionURL" option of createPatch (a file URL or a path).
inline constexpr const char* kCompositionURLOption = "compositionURL";

class Composition : public fnd::Object {
public:
    /// Reads and validates a file; null with an error for a missing, too large,
    /// malformed or hostile file.
    static fnd::Ref<Composition> fromFile(std::string_view path, fnd::Ref<fnd::Error>* outError = nullptr);
    /// As fromFile, over bytes in memory.
    static fnd::Ref<Composition> fromData(const void* bytes, size_t length, fnd::Ref<fnd::Error>* outError = nullptr);
    /// The composition of a patch tree as it stands (dumpCurrentPatchToPath:).
    static fnd::Ref<Composition> fromPatch(const Patch& root);

    /// A new root patch (QCPatchFromComposition); null with an error when a
    /// value does not fit its port. `complete`, when given, is set to whether
    /// every node was made and every link resolved. Options:
    /// {"compositionURL": URL or path}, kept on the root.
    fnd::Ref<Patch> createPatch(const fnd::Value& options = {}, bool* complete = nullptr,
        fnd::Ref<fnd::Error>* outError = nullptr) const;

    /// The file's bytes (XML property list).
    fnd::Ref<fnd::Data> data() const;
    /// Writes the file atomically; false with an error.
    bool writeToFile(std::string_view path, fnd::Ref<fnd::Error>* outError = nullptr) const;

    /// The root record {class, identifier, state}.
    const fnd::Dictionary& rootRecord() const noexcept { return *root_; }

    ~Composition() override;

private:
    Composition() = default;
    fnd::Ref<fnd::Dictionary> root_;
};

/// A patch of a class the registry does not know: keeps its record so that
/// saving writes it back unchanged. It has no ports and does nothing.
class MissingPatch final : public Patch {
public:
    static fnd::Ref<MissingPatch> create(std::string className, const fnd::Value& identifier, const fnd::Value& state);
    const std::string& missingClassName() const noexcept { return missingClass_; }
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;
    bool execute(Context&, double, const fnd::Value&) override { return true; }

private:
    MissingPatch() = default;
    std::string missingClass_;
    fnd::Value state_;
};

/// The folders besides a composition's own inside which its paths may
/// resolve (the effect-library roots). Replaces the previous list.
void setLibraryRoots(std::vector<std::string> roots);
std::vector<std::string> libraryRoots();

/// Resolves `text` (a relative path, a file URL or an absolute path) against
/// the folder of `compositionPath`; the standardised absolute path, or empty
/// (logged) when it is outside that folder and every library root, or when
/// there is no composition folder for a relative path.
std::string resolveSafePath(std::string_view text, std::string_view compositionPath);

} // namespace qc
