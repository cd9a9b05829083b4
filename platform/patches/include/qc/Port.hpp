#pragma once
// Ports: the typed inputs and outputs of a patch. Every port has a key, an
// owning patch (node), a port class (the names compositions store, such as
// "QCNumberPort") and a value of one kind: number (double), index (unsigned
// 32-bit), boolean, string (UTF-8), colour (four floats, red, green, blue,
// alpha), image or structure. Setting a value moves the port's change counter
// when the value differs (by value for scalars, strings and colours, by
// identity for images and structures); number and index ports clamp to their
// minimum and maximum.
// Published ports: a proxy port on a macro shares its original's value (and
// counter, minimum and maximum), so setting either sets both; each keeps its
// own connection. proxyPort() is the publisher, originalPort() the published.
// Conversions between index, number and boolean follow one rule (number to
// index truncates toward zero and clamps at 0 and the maximum; boolean to
// number is 0 or 1; number to boolean is "not 0").
// Defaults: 0, NO, "", none; colour opaque white; the drawing-state ports
// blending 1, depth 1, culling 0.
// Ownership: the patch owns its ports (Refs); node() and the proxy links are
// plain back links, cleared when the patch or the publication goes.
// Threads: confined to the thread using the graph.

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace qc {

class Connection;
class Image;
class Patch;
class Structure;

/// The port classes, by the names files and "portClass" values use.
enum class PortType : int {
    Boolean, // "QCBooleanPort"
    Index, // "QCIndexPort"
    Number, // "QCNumberPort"
    Color, // "QCColorPort"
    String, // "QCStringPort"
    Image, // "QCImagePort"
    Structure, // "QCStructurePort"
    GLImage, // "QCOpenGLPort_Image"
    GLColor, // "QCOpenGLPort_Color"
    GLBlending, // "QCOpenGLPort_Blending"
    GLDepth, // "QCOpenGLPort_ZBuffer"
    GLCulling, // "QCOpenGLPort_Culling"
};

/// What a port's value is.
enum class ValueType : int { Boolean, Index, Number, Color, String, Image, Structure };

/// The class name of a port type ("QCNumberPort", ...).
std::string_view portClassName(PortType type) noexcept;
/// The type of a port class name; false when unknown.
bool portTypeForClassName(std::string_view name, PortType* type) noexcept;
/// The kind of value a port type holds.
ValueType valueTypeOf(PortType type) noexcept;
/// Whether a connection may carry values of `from` into `to`.
bool canConvert(ValueType from, ValueType to) noexcept;

/// Colour components, not premultiplied.
struct Color {
    float red = 1, green = 1, blue = 1, alpha = 1;
    bool operator==(const Color&) const noexcept = default;
};

namespace detail {
struct PortStorage;
}

class Port : public fnd::Object {
public:
    ~Port() override;

    const std::string& key() const noexcept { return key_; }
    /// The owning patch, or null once it has dropped the port.
    Patch* node() const noexcept { return node_; }
    PortType portType() const noexcept { return type_; }
    ValueType valueType() const noexcept { return valueTypeOf(type_); }
    std::string_view portClass() const noexcept { return portClassName(type_); }
    bool isInput() const noexcept { return input_; }

    /// The value as a fnd::Value: numbers, unsigned indices, booleans and
    /// strings as themselves, colours as {red, green, blue, alpha}
    /// dictionaries, images and structures as their objects (nil for none).
    fnd::Value value() const;
    /// Sets from a fnd::Value of this port's kind (numbers convert between
    /// number, index and boolean; colours from the dictionary form, four
    /// numbers or a Core Image colour; structures from a structure or a dictionary or array). False,
    /// leaving the value, when the value does not fit the port.
    bool setValue(const fnd::Value& value);
    using fnd::Object::setValue; // key-value coding
    /// Whether the value equals the port's default.
    bool isDefault() const;

    double doubleValue() const;
    uint32_t indexValue() const;
    bool booleanValue() const;
    const std::string& stringValue() const;
    Color colorValue() const;
    fnd::Ref<Image> imageValue() const;
    fnd::Ref<Structure> structureValue() const;

    void setDoubleValue(double value);
    void setIndexValue(uint32_t value);
    void setBooleanValue(bool value);
    void setStringValue(std::string_view value);
    /// Sets the colour (components clamped to 0...1).
    void setColorValue(const Color& value);
    void setColorValue(float red, float green, float blue, float alpha) { setColorValue(Color { red, green, blue, alpha }); }
    void setImageValue(fnd::Ref<Image> value);
    void setStructureValue(fnd::Ref<Structure> value);

    /// Clamping bounds of number ports (and the index maximum); shared with proxies.
    void setMinDoubleValue(double value);
    void setMaxDoubleValue(double value);
    double minDoubleValue() const;
    double maxDoubleValue() const;
    void setMaxIndexValue(uint32_t value);
    uint32_t maxIndexValue() const;

    /// Moves whenever a set changes the value (shared with proxies).
    uint64_t changeCount() const noexcept;

    /// The output feeding this input, or null.
    Port* connectedPort() const noexcept;
    /// The connection into this input, or null.
    Connection* connection() const noexcept { return connection_; }
    /// The port publishing this one on the enclosing macro, or null.
    Port* proxyPort() const noexcept { return proxy_; }
    /// For a proxy: the port it publishes; null otherwise.
    Port* originalPort() const noexcept { return original_; }

    /// Copies `source`'s value into this port, converted (the connection rule).
    void takeValueFrom(const Port& source);

    /// Internal: a new port (use Patch::createInput / createOutput).
    static fnd::Ref<Port> make(PortType type, std::string key, bool input, Patch* node);
    /// Internal: a proxy sharing `original`'s value.
    static fnd::Ref<Port> makeProxy(Port& original, std::string key, Patch* node);
    /// Internal: records the current value as the default (end of creation).
    void markDefault();

private:
    friend class Patch;
    friend class Connection;
    Port() = default;
    void changed();

    std::string key_;
    PortType type_ = PortType::Number;
    bool input_ = true;
    Patch* node_ = nullptr;
    Port* proxy_ = nullptr;
    Port* original_ = nullptr;
    Connection* connection_ = nullptr; // the connection into this input, owned by a macro
    detail::PortStorage* storage_ = nullptr; // shared with the original's (reference counted)

public:
    /// Internal: the GL state a drawing port's set replaced.
    std::shared_ptr<void> savedGLState;
};

/// A connection from an output to an input of two subpatches of one macro,
/// under a key unique in that macro.
/// Ownership: the macro owns its connections; the port pointers are back
/// links, valid while the connection is in the macro.
class Connection : public fnd::Object {
public:
    const std::string& key() const noexcept { return key_; }
    Port* sourcePort() const noexcept { return from_; }
    Port* destinationPort() const noexcept { return to_; }

private:
    friend class Patch;
    Connection() = default;
    std::string key_;
    Port* from_ = nullptr;
    Port* to_ = nullptr;
};

} // namespace qc
