#pragma once
// Protocol: the methods a service program answers, each with its type
// encoding (the platform's method encodings with the in/out/by-copy
// qualifiers; offsets are ignored), its deadline and, for object
// arguments, the classes accepted. Both ends check every argument, result
// and out value against the method before anything runs or is handed back.
// Encodings understood: results and arguments '@' (object or nil), 'd',
// 'f', 'c' (BOOL), 's' (signed 16 bits), 'v' (no result), '{CGSize=ff}'
// (a size box), out pointers 'o^@' and 'o^d', and const records
// 'r^{Name=…}' of the fixed C types I, S, C, i, s, c, f, d.
// Threads: immutable after construction; shareable.

#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ipc {

/// A fresh service name: the text of a new UUID (36 upper-case characters).
fnd::String makeServiceName();

/// What an object argument may be. Nil is always accepted.
enum class ObjectClass : char {
    Any = '*',
    String = 'S',
    Dictionary = 'D',
    Array = 'A',
    Data = 'T',
    Number = 'N',
};

struct MethodSpec {
    std::string_view selector;
    std::string_view encoding;
    std::chrono::milliseconds deadline;
    /// One letter of ObjectClass per object argument (in and out) in order;
    /// empty: any.
    std::string_view classes = {};
};

/// One argument, result or out value of a method.
struct ArgumentType {
    enum class Kind { Void, Object, Double, Float, Bool, Short, Size, Record, OutObject, OutDouble };
    Kind kind = Kind::Void;
    ObjectClass objectClass = ObjectClass::Any;
    std::string recordLabel; ///< Record: the encoding "{Name=ISSS}"
    size_t recordSize = 0;   ///< Record: its packed size in bytes
    bool isOut() const noexcept { return kind == Kind::OutObject || kind == Kind::OutDouble; }
};

struct Method {
    std::string selector;
    std::string encoding;
    std::chrono::milliseconds deadline {};
    ArgumentType result;
    std::vector<ArgumentType> arguments; ///< after the receiver and the selector
    size_t inCount() const noexcept;
    size_t outCount() const noexcept;
};

class Protocol {
public:
    /// Throws std::invalid_argument for an encoding it cannot read or one
    /// whose argument count differs from the selector's.
    Protocol(std::string name, std::initializer_list<MethodSpec> methods);
    const std::string& name() const noexcept { return name_; }
    const Method* method(std::string_view selector) const noexcept;
    const std::vector<Method>& methods() const noexcept { return methods_; }

private:
    std::string name_;
    std::vector<Method> methods_;
};

/// Reads one method encoding ("s20@0:4n@8o^@12o^@16"); nullopt when it
/// cannot. The receiver and selector entries are checked and dropped.
std::optional<Method> parseMethod(std::string_view selector, std::string_view encoding);

/// Whether `value` may stand for an argument or result of `type` (an in
/// value; out values use the pointed-to kind). Empty: it may; else why not.
std::string checkValue(const ArgumentType& type, const fnd::Value& value);

/// The value a call gives when nothing came back (nil, NO, 0).
fnd::Value emptyValue(const ArgumentType& type);

} // namespace ipc
