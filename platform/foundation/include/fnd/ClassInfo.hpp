#pragma once
// ClassInfo and ClassRegistry: the run-time class records of the system.
// Each class declares its record with FND_CLASS in its body and defines it
// once in its .cpp with FND_DEFINE_CLASS (or FND_DEFINE_CLASS_NAMED for a
// platform name such as "NSDictionary"). The definition registers the class
// from a static initialiser, so a bundle's module registers its classes while
// the bundle loader has it marked as loading.
// A record holds: the name, the superclass, protocol names, a plain factory
// (made automatically for publicly default-constructible classes), named
// factories as typed std::functions, the property table of key-value coding,
// the dependent keys and manually notified keys of key-value observing, and
// the method table of selectors dispatched by name.
// Ownership: records live for the whole process (never unregistered).
// Threads: lookups are safe from any thread; registration takes the
// registry's lock. A record must be complete (its setup run) before its class
// is used, which FND_DEFINE_CLASS guarantees.

#include "fnd/Object.hpp"
#include "fnd/Selector.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace fnd {

/// A registered method: called with the receiver and the arguments.
using Method = std::function<Value(Object& receiver, std::span<const Value> arguments)>;

/// One key of a property table. A setter is absent for read-only keys;
/// `scalar` keys send a nil set to setNilValueForKey.
struct Property {
    std::function<Value(const Object&)> getter;
    std::function<void(Object&, const Value&)> setter;
    bool scalar = false;
};

class ClassInfo {
public:
    ClassInfo(std::string name, const ClassInfo* superclass);
    ClassInfo(const ClassInfo&) = delete;
    ClassInfo& operator=(const ClassInfo&) = delete;

    const std::string& name() const noexcept { return name_; }
    const ClassInfo* superclass() const noexcept { return superclass_; }
    /// This class is `other` or one of its subclasses.
    bool isSubclassOf(const ClassInfo& other) const noexcept;
    /// The class or a superclass lists the protocol.
    bool conformsTo(std::string_view protocol) const;
    const std::vector<std::string>& protocols() const noexcept { return protocols_; }

    /// A new instance through the plain factory; null when the class has none.
    Ref<Object> createInstance() const;
    bool hasFactory() const noexcept { return static_cast<bool>(factory_); }
    /// A named factory of signature Sig (null when absent or of another signature),
    /// looked up along the superclass chain.
    template<class Sig>
    const std::function<Sig>* namedFactory(std::string_view name) const
    {
        for (const ClassInfo* c = this; c; c = c->superclass_) {
            auto it = c->namedFactories_.find(std::string(name));
            if (it != c->namedFactories_.end())
                return std::any_cast<std::function<Sig>>(&it->second);
        }
        return nullptr;
    }

    /// The method for a selector along the class chain, null when none.
    const Method* methodFor(Selector selector) const;
    /// The property for a key along the class chain, null when none.
    const Property* propertyFor(std::string_view key) const;
    /// The keys of this class's own property table, in the order they were added.
    std::vector<std::string> ownPropertyKeys() const;
    /// The key paths whose changes are changes of `key`: this class's entry
    /// first, then the superclasses', without repeats.
    std::vector<std::string> dependentKeysFor(std::string_view key) const;
    /// The class or a superclass marks `key` as announced by hand only.
    bool notifiesManually(std::string_view key) const;

    /// The bundle (or other owner) that was loading when the class registered; null for the main program.
    const void* owner() const noexcept { return owner_; }

    // Set-up (before the class is used; FND_DEFINE_CLASS's set-up function).
    void addProtocol(std::string name) { protocols_.push_back(std::move(name)); }
    void setFactory(std::function<Ref<Object>()> factory) { factory_ = std::move(factory); }
    template<class Sig>
    void addNamedFactory(std::string name, std::function<Sig> factory)
    {
        namedFactories_[std::move(name)] = std::move(factory);
    }
    void addMethod(std::string_view selector, Method method);
    void addProperty(std::string key, Property property);
    /// Adds key paths affecting `key` (kept with those added before).
    void addDependentKeys(std::string key, std::vector<std::string> affecting);
    void addManualNotificationKey(std::string key);

private:
    friend class ClassRegistry;
    std::string name_;
    const ClassInfo* superclass_;
    std::vector<std::string> protocols_;
    std::function<Ref<Object>()> factory_;
    std::unordered_map<std::string, std::any> namedFactories_;
    std::unordered_map<Selector, Method> methods_;
    std::vector<std::pair<std::string, Property>> properties_;
    std::unordered_map<std::string, size_t> propertyIndex_;
    std::vector<std::pair<std::string, std::vector<std::string>>> dependentKeys_;
    std::vector<std::string> manualKeys_;
    const void* owner_ = nullptr;
};

class ClassRegistry {
public:
    static ClassRegistry& shared();

    /// Registers a class under its name (the first of a name wins; a second is
    /// logged and ignored). Records the loading owner.
    void registerClass(ClassInfo& cls);
    /// NSClassFromString; null when no class has the name.
    const ClassInfo* classNamed(std::string_view name) const;
    /// A new instance of the named class through its plain factory; null when
    /// there is no such class or it has no factory.
    Ref<Object> createInstance(std::string_view name) const;
    /// Every registered class, in registration order.
    std::vector<const ClassInfo*> allClasses() const;
    /// Registered classes that list the protocol (directly or inherited).
    std::vector<const ClassInfo*> classesConformingTo(std::string_view protocol) const;

    /// The bundle loader marks the owner whose module it is loading (null when
    /// done); classes registered meanwhile by the loading thread record it.
    void setLoadingBundle(const void* owner);
    const void* loadingBundle() const;
    /// The classes registered while `owner` was loading, in registration order.
    std::vector<const ClassInfo*> classesRegisteredBy(const void* owner) const;

private:
    ClassRegistry() = default;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, ClassInfo*> byName_;
    std::vector<ClassInfo*> order_;
    const void* loadingOwner_ = nullptr;
    size_t loadingThread_ = 0;
};

/// NSStringFromClass.
inline std::string_view stringFromClass(const ClassInfo& cls) { return cls.name(); }

// ---- Conversion between C++ accessor types and Values ----------------------

template<class T, class = void>
struct ValueTraits;

template<>
struct ValueTraits<Value> {
    static constexpr bool scalar = false;
    static Value to(const Value& v) { return v; }
    static Value from(const Value& v) { return v; }
};
template<>
struct ValueTraits<bool> {
    static constexpr bool scalar = true;
    static Value to(bool v) { return Value(v); }
    static bool from(const Value& v) { return v.boolValue(); }
};
template<class T>
struct ValueTraits<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static constexpr bool scalar = true;
    static Value to(T v) { return Value(v); }
    static T from(const Value& v)
    {
        if constexpr (std::is_signed_v<T>)
            return static_cast<T>(v.integerValue());
        else
            return static_cast<T>(v.unsignedIntegerValue());
    }
};
template<class T>
struct ValueTraits<T, std::enable_if_t<std::is_enum_v<T>>> {
    static constexpr bool scalar = true;
    static Value to(T v) { return Value(static_cast<std::underlying_type_t<T>>(v)); }
    static T from(const Value& v) { return static_cast<T>(v.integerValue()); }
};
template<>
struct ValueTraits<float> {
    static constexpr bool scalar = true;
    static Value to(float v) { return Value(v); }
    static float from(const Value& v) { return v.floatValue(); }
};
template<>
struct ValueTraits<double> {
    static constexpr bool scalar = true;
    static Value to(double v) { return Value(v); }
    static double from(const Value& v) { return v.doubleValue(); }
};
template<>
struct ValueTraits<Date> {
    static constexpr bool scalar = true;
    static Value to(Date v) { return Value(v); }
    static Date from(const Value& v) { return v.date(); }
};
template<>
struct ValueTraits<String> {
    static constexpr bool scalar = false;
    static Value to(const String& v) { return Value(v); }
    static String from(const Value& v) { return v.isString() ? v.asString() : v.stringValue(); }
};
template<class T>
struct ValueTraits<Ref<T>, std::enable_if_t<std::is_base_of_v<Object, T>>> {
    static constexpr bool scalar = false;
    static Value to(const Ref<T>& v) { return Value(v); }
    static Ref<T> from(const Value& v) { return v.as<T>(); }
};

template<class T>
using ValueTraitsOf = ValueTraits<std::remove_cv_t<std::remove_reference_t<T>>>;

namespace detail {
inline const Value& argumentAt(std::span<const Value> args, size_t i)
{
    static const Value nil;
    return i < args.size() ? args[i] : nil;
}

template<class Fn>
struct MemberFunction;

template<class C, class R, class... A>
struct MemberFunctionBase {
    using Result = R;
    using FirstArg = std::tuple_element_t<0, std::tuple<A..., void>>;
    template<class Self, class Fn>
    static Value call(Self& self, Fn fn, std::span<const Value> args)
    {
        return callWith(self, fn, args, std::index_sequence_for<A...>());
    }
    template<class Self, class Fn, size_t... I>
    static Value callWith(Self& self, Fn fn, std::span<const Value> args, std::index_sequence<I...>)
    {
        if constexpr (std::is_void_v<R>) {
            (self.*fn)(ValueTraitsOf<A>::from(argumentAt(args, I))...);
            return Value();
        } else {
            return ValueTraitsOf<R>::to((self.*fn)(ValueTraitsOf<A>::from(argumentAt(args, I))...));
        }
    }
};
template<class C, class R, class... A>
struct MemberFunction<R (C::*)(A...)> : MemberFunctionBase<C, R, A...> { };
template<class C, class R, class... A>
struct MemberFunction<R (C::*)(A...) const> : MemberFunctionBase<C, R, A...> { };
template<class C, class R, class... A>
struct MemberFunction<R (C::*)(A...) noexcept> : MemberFunctionBase<C, R, A...> { };
template<class C, class R, class... A>
struct MemberFunction<R (C::*)(A...) const noexcept> : MemberFunctionBase<C, R, A...> { };
} // namespace detail

/// The typed set-up helper that FND_DEFINE_CLASS hands to a class's set-up function.
template<class T>
class ClassBuilder {
public:
    explicit ClassBuilder(ClassInfo& info) : info_(info) { }
    ClassInfo& info() { return info_; }

    ClassBuilder& protocol(std::string name)
    {
        info_.addProtocol(std::move(name));
        return *this;
    }
    ClassBuilder& factory(std::function<Ref<Object>()> fn)
    {
        info_.setFactory(std::move(fn));
        return *this;
    }
    /// A named factory, e.g. namedFactory<Ref<Object>(Ref<Object>)>("initWithManager", fn).
    template<class Sig>
    ClassBuilder& namedFactory(std::string name, std::function<Sig> fn)
    {
        info_.template addNamedFactory<Sig>(std::move(name), std::move(fn));
        return *this;
    }

    /// A method by selector name from a member function (const or not, noexcept
    /// or not) whose parameters and result convert through ValueTraits
    /// (missing arguments are nil).
    template<class Fn, std::enable_if_t<std::is_member_function_pointer_v<Fn>, int> = 0>
    ClassBuilder& method(std::string_view selector, Fn fn)
    {
        using Traits = detail::MemberFunction<Fn>;
        info_.addMethod(selector, [fn](Object& receiver, std::span<const Value> args) -> Value {
            T& self = static_cast<T&>(receiver);
            return Traits::call(self, fn, args);
        });
        return *this;
    }
    /// A method given as a callable on the receiver and the raw arguments.
    ClassBuilder& method(std::string_view selector, std::function<Value(T&, std::span<const Value>)> fn)
    {
        info_.addMethod(selector, [fn = std::move(fn)](Object& receiver, std::span<const Value> args) {
            return fn(static_cast<T&>(receiver), args);
        });
        return *this;
    }

    /// A read-write property from a getter and a setter member function.
    template<class Getter, class Setter,
        std::enable_if_t<std::is_member_function_pointer_v<Getter> && std::is_member_function_pointer_v<Setter>, int> = 0>
    ClassBuilder& property(std::string key, Getter getter, Setter setter)
    {
        using G = std::invoke_result_t<Getter, const T&>;
        using S = typename detail::MemberFunction<Setter>::FirstArg;
        Property p;
        p.getter = [getter](const Object& o) { return ValueTraitsOf<G>::to((static_cast<const T&>(o).*getter)()); };
        p.setter = [setter](Object& o, const Value& v) { (static_cast<T&>(o).*setter)(ValueTraitsOf<S>::from(v)); };
        p.scalar = ValueTraitsOf<S>::scalar;
        info_.addProperty(std::move(key), std::move(p));
        return *this;
    }
    /// A read-only property.
    template<class Getter, std::enable_if_t<std::is_member_function_pointer_v<Getter>, int> = 0>
    ClassBuilder& property(std::string key, Getter getter)
    {
        using G = std::invoke_result_t<Getter, const T&>;
        Property p;
        p.getter = [getter](const Object& o) { return ValueTraitsOf<G>::to((static_cast<const T&>(o).*getter)()); };
        p.scalar = ValueTraitsOf<G>::scalar;
        info_.addProperty(std::move(key), std::move(p));
        return *this;
    }
    /// A property over a data member (read-write).
    template<class M>
    ClassBuilder& member(std::string key, M T::*field)
    {
        Property p;
        p.getter = [field](const Object& o) { return ValueTraitsOf<M>::to(static_cast<const T&>(o).*field); };
        p.setter = [field](Object& o, const Value& v) { static_cast<T&>(o).*field = ValueTraitsOf<M>::from(v); };
        p.scalar = ValueTraitsOf<M>::scalar;
        info_.addProperty(std::move(key), std::move(p));
        return *this;
    }
    /// A property given as raw callables.
    ClassBuilder& property(std::string key, Property p)
    {
        info_.addProperty(std::move(key), std::move(p));
        return *this;
    }

    /// Key-value observing: changes of the affecting keys or key paths are
    /// changes of `key`, e.g. dependentKeys("fullDuration", {"phaseInDuration",
    /// "mainDuration", "phaseOutDuration"}) or dependentKeys("path", {"asset.workingPath"}).
    ClassBuilder& dependentKeys(std::string key, std::vector<std::string> affecting)
    {
        info_.addDependentKeys(std::move(key), std::move(affecting));
        return *this;
    }
    /// Key-value observing: `key` is announced by hand only (setters' guards
    /// and setValue stay silent for it).
    ClassBuilder& manualNotification(std::string key)
    {
        info_.addManualNotificationKey(std::move(key));
        return *this;
    }

private:
    ClassInfo& info_;
};

namespace detail {
template<class T>
ClassInfo& makeClassInfo(std::string name, const ClassInfo* superclass, void (*setup)(ClassBuilder<T>&))
{
    auto* info = new ClassInfo(std::move(name), superclass); // lives for the process
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
        info->setFactory([] { return Ref<Object>(make<T>()); });
    ClassBuilder<T> builder(*info);
    if (setup)
        setup(builder);
    return *info;
}
} // namespace detail

} // namespace fnd

#define FND_CONCAT_INNER(a, b) a##b
#define FND_CONCAT(a, b) FND_CONCAT_INNER(a, b)

/// Defines Type::staticClass() with the given class name and set-up function
/// (`void(fnd::ClassBuilder<Type>&)`, or nullptr) and registers the class at
/// load time. Use at global scope in the class's .cpp.
#define FND_DEFINE_CLASS_NAMED(Type, nameText, setupFn)                                                  \
    const ::fnd::ClassInfo& Type::staticClass()                                                          \
    {                                                                                                    \
        static ::fnd::ClassInfo& info = ::fnd::detail::makeClassInfo<Type>(                              \
            nameText, &Type::Super::staticClass(), setupFn);                                             \
        return info;                                                                                     \
    }                                                                                                    \
    static const bool FND_CONCAT(fndClassRegistered_, __COUNTER__) = [] {                                \
        ::fnd::ClassRegistry::shared().registerClass(const_cast<::fnd::ClassInfo&>(Type::staticClass())); \
        return true;                                                                                     \
    }();

/// FND_DEFINE_CLASS(XTObject) or FND_DEFINE_CLASS(XTObject, setupFn): the class name is the type's name.
#define FND_DEFINE_CLASS_1(Type) FND_DEFINE_CLASS_NAMED(Type, #Type, nullptr)
#define FND_DEFINE_CLASS_2(Type, setupFn) FND_DEFINE_CLASS_NAMED(Type, #Type, setupFn)
#define FND_DEFINE_CLASS_PICK(_1, _2, NAME, ...) NAME
#define FND_DEFINE_CLASS(...) FND_DEFINE_CLASS_PICK(__VA_ARGS__, FND_DEFINE_CLASS_2, FND_DEFINE_CLASS_1, )(__VA_ARGS__)
