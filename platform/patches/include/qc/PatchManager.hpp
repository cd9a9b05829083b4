#pragma once
// PatchManager: the registry of patch classes (patchManager). A class is
// registered under its name with a factory and its class answers; the
// built-in patches ("QCPatch", "QCClear", "QCScreenInfo", "QCFPSDisplay",
// "QCRenderInImage", "QCMultiplexer", "QCImageDimensions", "QCImageCrop",
// "QCTime") are registered on first use of shared(). "QCImageFilter:<name>"
// classes are made when first asked for, for every name the Core Image
// filter registry makes a filter of, and kept from then on.
// Ownership: class records live as long as the process.
// Threads: thread-safe; registration (at start-up) and the first look-up of
// an image-filter name take the mutex exclusively, other look-ups share it.

#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"
#include "qc/Patch.hpp"

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qc {

/// A registered class: name, factory and description.
class PatchClass {
public:
    using Factory = std::function<fnd::Ref<Patch>()>;
    PatchClass(std::string name, Factory factory, const PatchDescription& description)
        : name_(std::move(name)), factory_(std::move(factory)), description_(description) { }
    const std::string& name() const noexcept { return name_; }
    const PatchDescription& description() const noexcept { return description_; }
    /// A new instance, created and initialised with `identifier`; null when
    /// its initWithIdentifier answers NO.
    fnd::Ref<Patch> instantiate(const fnd::Value& identifier) const;

private:
    std::string name_;
    Factory factory_;
    PatchDescription description_;
};

class PatchManager {
public:
    static PatchManager& shared();

    /// Registers T under `name`: instances come from T::create() when T has
    /// one, else from T's default constructor; the description is
    /// T::kDescription (its nearest base's when T declares none). A second
    /// registration of a name replaces the first.
    template<class T>
    void registerNodeWithClass(std::string name)
    {
        static_assert(std::is_base_of_v<Patch, T>);
        static_assert(!requires { &T::classAnswers; },
            "a patch class declares static constexpr qc::PatchDescription kDescription, not classAnswers");
        PatchClass::Factory factory = [] {
            if constexpr (requires { T::create(); })
                return fnd::Ref<Patch>(T::create());
            else
                return fnd::Ref<Patch>(fnd::Ref<T>::adopt(new T()));
        };
        registerClass(std::move(name), std::move(factory), T::kDescription);
    }
    void registerClass(std::string name, PatchClass::Factory factory, const PatchDescription& description);

    /// A new patch of a registered class, a built-in or an image-filter name
    /// ("QCImageFilter:" and a registered filter's name); null otherwise.
    fnd::Ref<Patch> createPatchWithName(std::string_view name, const fnd::Value& identifier = {}) const;
    /// The class's attributes ({"name", "isSafe", "executionMode", "timeMode",
    /// "allowsSubpatches"}); nil exactly when createPatchWithName would fail.
    fnd::Value patchAttributesWithName(std::string_view name) const;
    /// The record of a registered class (or image-filter name), or null.
    const PatchClass* classNamed(std::string_view name) const;
    /// The names of the registered classes, sorted (image-filter classes
    /// made so far included).
    std::vector<std::string> registeredClassNames() const;

private:
    PatchManager();
    const PatchClass* imageFilterClassNamed(std::string_view name) const;
    mutable std::shared_mutex mutex_;
    // Mutable: look-ups add the image-filter records they make.
    mutable std::map<std::string, std::unique_ptr<PatchClass>, std::less<>> classes_;
    std::vector<std::unique_ptr<PatchClass>> retired_; // replaced records, kept for their patches
};

} // namespace qc
