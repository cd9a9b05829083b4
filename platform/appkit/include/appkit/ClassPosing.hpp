#pragma once
// ClassPosing: the kit's class registry and class posing. Every kit object
// made by class or by name (views, windows, panels, alerts, cells, nib
// objects) is allocated here, so a poser installed with poseAs takes its
// platform class's place for every later creation: allocate(cls) makes an
// uninitialised instance of effectiveClass(cls); the caller then runs the
// class's initialiser (initWithFrame, initWithCoder, ...).
//
// A class registers with the kit by two macros: APPKIT_CLASS(Name, Base) in
// its body (in place of FND_CLASS; it lets the registry reach a protected
// default constructor) and APPKIT_DEFINE_CLASS(Type, "NSName", setup) in its
// .cpp (in place of FND_DEFINE_CLASS_NAMED). A bundle's classes register the
// same way from the bundle's module. Abstract classes register without a
// factory: they can be posed for, not allocated.
//
// Posing is refused, with a log line, off the main thread, for a poser that
// is not registered with the kit or does not derive from the platform class,
// and once an instance of the platform class has been allocated here.
// Ownership: class records live for the process; posing lasts for the process.
// Threads: lookups and allocation from any thread; registration from any
// thread (a bundle may load off the main thread); poseAs on the main thread.
// One mutex guards the registry; it is never held across a factory.

#include "fnd/ClassInfo.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <string_view>

namespace appkit {

namespace detail {
/// Makes a bare instance of T; kit classes befriend it through APPKIT_CLASS.
template<class T>
struct KitAllocator {
    static fnd::Ref<fnd::Object> make() { return fnd::Ref<fnd::Object>::adopt(new T()); }
};
} // namespace detail

class ClassPosing {
public:
    /// Makes a bare (uninitialised) instance of exactly one class.
    using Factory = fnd::Ref<fnd::Object> (*)();

    /// Registers `cls` with the kit; `factory` is null for an abstract class.
    /// A second registration of the same record is ignored.
    static void registerClass(const fnd::ClassInfo& cls, Factory factory);
    template<class T>
    static void registerClass()
    {
        if constexpr (std::is_abstract_v<T>)
            registerClass(T::staticClass(), nullptr);
        else
            registerClass(T::staticClass(), &detail::KitAllocator<T>::make);
    }
    /// Whether `cls` is registered with the kit.
    static bool isRegistered(const fnd::ClassInfo& cls);

    /// From now on `poser` is made wherever `platformClass` is asked for, by
    /// class or by name. False (and a log line) when refused; see above.
    static bool poseAs(const fnd::ClassInfo& poser, const fnd::ClassInfo& platformClass);
    /// The class made for `cls`: its poser's effective class, or `cls` itself.
    static const fnd::ClassInfo& effectiveClass(const fnd::ClassInfo& cls);
    /// The effective class of the kit class of that name; null for a name the
    /// kit does not know (a class never registered with the kit or a bundle).
    static const fnd::ClassInfo* effectiveClassNamed(std::string_view name);

    /// A bare instance of effectiveClass(cls); null (logged) when that class
    /// has no factory. Marks `cls` and the posers between it and the class
    /// made as instantiated, so none of them can be posed for any more.
    static fnd::Ref<fnd::Object> allocate(const fnd::ClassInfo& cls);
    /// A bare instance of the effective class of that name; null (logged) for an unknown name.
    static fnd::Ref<fnd::Object> allocateNamed(std::string_view name);
    /// allocate(T::staticClass()) as a T.
    template<class T>
    static fnd::Ref<T> allocate()
    {
        return fnd::dynamicRefCast<T>(allocate(T::staticClass()));
    }

    /// Tests only: forgets the poser of `platformClass` and its instances, so
    /// a repeated test can pose again.
    static void resetForTesting(const fnd::ClassInfo& platformClass);
};

} // namespace appkit

/// In a kit class's body, in place of FND_CLASS: declares the class record and
/// lets the kit's registry call a protected default constructor.
#define APPKIT_CLASS(Name, Base)                                                                   \
    FND_CLASS(Name, Base)                                                                          \
    template<class>                                                                                \
    friend struct ::appkit::detail::KitAllocator;

/// In a kit class's .cpp, in place of FND_DEFINE_CLASS_NAMED: defines the class
/// record under its platform name and registers it with the kit at load time.
#define APPKIT_DEFINE_CLASS(Type, nameText, setupFn)                                               \
    FND_DEFINE_CLASS_NAMED(Type, nameText, setupFn)                                                \
    static const bool FND_CONCAT(appkitClassRegistered_, __COUNTER__) = [] {                       \
        ::appkit::ClassPosing::registerClass<Type>();                                              \
        return true;                                                                               \
    }();
