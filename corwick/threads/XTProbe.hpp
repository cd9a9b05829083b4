#pragma once
// XTProbe: the base of performance probes, loadable as a plug-in
// (XTLoadable), with a class-wide pool of spare instances. alloc<T>() hands
// out a spare instance of exactly class T when one waits, else a new one;
// the last release of a probe puts it back into its class's spare list
// (cleared: no test name) while that list holds fewer than 10, and frees it
// otherwise. A reused instance keeps its results lock and its context.
// Subclasses declare FND_CLASS (the spare lists are kept per class name),
// give XTProbe access to their default constructor, and register their class
// with registerProbeClass so that the plug-in loader's instances come from
// the pool too.
// Ownership: a probe retains its context and test name; a spare list holds
// one reference to each spare instance, for the life of the process.
// Threads: alloc and the last release are guarded by the spare table's
// mutex; the results lock is for the probe's owner and the readers of its
// results; the other fields are confined to the owner.

#include "corwick/base/XTLoadable.hpp"
#include "corwick/base/XTObject.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Date.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Lock.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

inline constexpr std::string_view kXTPERF_PluginKey = "PLUGIN";
inline constexpr std::string_view kXTPERF_ProbeKey = "PROBE";
inline constexpr std::string_view kXTPERF_TestKey = "TEST";
inline constexpr std::string_view kXTPERF_ReportKey = "REPORT";
inline constexpr std::string_view kXTPERF_ResultKey = "RESULT";
inline constexpr std::string_view kXTPERF_TokenKey = "TOKEN";
inline constexpr std::string_view kXTPERF_EnabledKey = "ENABLED";
inline constexpr std::string_view kXTPERF_NameKey = "NAME";
inline constexpr std::string_view kXTPERF_FullProfileStringKey = "XTFullProfileStringKey";
inline constexpr std::string_view kXTPERF_BasicProfileKey = "XTBasicProfileKey";

class XTProbe : public XTObject, public XTLoadable {
    FND_CLASS(XTProbe, XTObject)
    /// The most spare instances kept per class.
    static constexpr uint32_t kMaxSpares = 10;

    /// alloc: a spare instance of exactly T when one waits, else a new one.
    template<class T>
    static fnd::Ref<T> alloc()
    {
        if (fnd::Ref<XTProbe> spare = takeSpare(T::staticClass().name())) {
            const XTProbe& probe = *spare;
            if (typeid(probe) == typeid(T))
                return fnd::staticRefCast<T>(spare);
        }
        return fnd::Ref<T>::adopt(new T());
    }
    /// alloc then init.
    template<class T>
    static fnd::Ref<T> create()
    {
        fnd::Ref<T> probe = alloc<T>();
        probe->init();
        return probe;
    }
    /// Gives the class record the protocol and a factory that goes through
    /// create<T>() (call it from the class's FND_DEFINE_CLASS set-up).
    template<class T>
    static void registerProbeClass(fnd::ClassBuilder<T>& builder)
    {
        builder.protocol(std::string(kXTLoadableProtocol));
        builder.factory([] { return fnd::Ref<fnd::Object>(create<T>()); });
    }
    /// The number of spare instances now waiting for the named class.
    static uint32_t spareCountForClassName(std::string_view className);

    /// Makes the results lock when the instance has none; test name nil.
    virtual void init();
    /// Releases the test name and sets it to nil.
    virtual void clear();

    void setTestName(const fnd::String& name);
    const std::optional<fnd::String>& testName() const noexcept { return testName_; }
    void setContext(const fnd::Ref<fnd::Object>& context) { context_ = context; }
    const fnd::Ref<fnd::Object>& context() const noexcept { return context_; }

    void lockResults();
    void unlockResults();
    bool tryLockResults();

    /// XTLoadable: both answer 1 and do nothing else.
    uint32_t start() override { return 1; }
    uint32_t stop() override { return 1; }

    // Hooks with no effect (or nil) in the base.
    virtual void probeStart() { }
    virtual void probeStop() { }
    virtual void probeSample(const fnd::Value& sample) { (void)sample; }
    virtual std::optional<fnd::Date> startDate() const { return std::nullopt; }
    virtual std::optional<fnd::Date> stopDate() const { return std::nullopt; }
    virtual fnd::Ref<fnd::Array> allResultKeys() const { return nullptr; }

protected:
    XTProbe() = default;
    /// dealloc: clear, and the results lock goes.
    ~XTProbe() override;
    /// The last release: back into the spare list, or freed when it is full.
    void lastReleased() const override;

private:
    static fnd::Ref<XTProbe> takeSpare(std::string_view className);
    bool recycle();

    fnd::Ref<fnd::Lock> resultsLock_; // made by the first init, kept on reuse
    fnd::Ref<fnd::Object> context_;
    std::optional<fnd::String> testName_;
};

/// The NSDictionary category XTProbe.
namespace XTProbeDictionary {
/// "%@: %@; " for each entry in key order, concatenated; "" when empty.
fnd::String oneLineDescription(const fnd::Dictionary& dictionary);
} // namespace XTProbeDictionary
