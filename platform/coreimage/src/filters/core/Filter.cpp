// The filter base: inputs by key with class checks, defaults, attributes,
// copies, and the kernel application filters build their outputs with.

#include "ci/Filter.hpp"

#include "ci/Color.hpp"
#include "ci/KernelSampler.hpp"
#include "ci/Vector.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"

#include <cmath>

// Connects a filter's keyed inputs to the kernel that makes its image. Values enter through
// setValue, which checks them against the class named in the input's attributes, and setDefaults
// uses the same path. Subclasses read them back in outputImage and call apply, which converts the
// arguments to the kernel's parameter kinds, reads the options and asks Image for the result.
// Listings and copies walk the class chain below Filter, so they depend on the properties each
// class registered. Class attributes from the registry and customAttributes are merged, with the
// latter taking precedence.
FND_DEFINE_CLASS_NAMED(ci::Filter, "CIFilter", nullptr)

namespace ci {

namespace {

bool isInputKeyOfFilter(std::string_view key) { return key.starts_with("input"); }

/// The class chain from Filter's first subclass down to `cls`.
std::vector<const fnd::ClassInfo*> filterClassChain(const fnd::ClassInfo& cls)
{
    std::vector<const fnd::ClassInfo*> chain;
    // Inserting at the front puts base classes first, so inherited keys are listed before a
    // subclass's own. Filter itself is left out.
    for (const fnd::ClassInfo* c = &cls; c && c != &Filter::staticClass(); c = c->superclass())
        chain.insert(chain.begin(), c);
    return chain;
}

/// Whether `value` is of the class named `className` (unknown class names accept anything).
bool valueIsOfClassForFilter(const fnd::Value& value, std::string_view className)
{
    // Numbers and strings are tested by the kind of the value, before the class registry is asked.
    if (className == "NSNumber")
        return value.isNumber();
    if (className == "NSString")
        return value.isString();
    const fnd::ClassInfo* cls = fnd::ClassRegistry::shared().classNamed(className);
    if (!cls)
        return true;
    // A value that holds no object, such as a number given for an image input, fails here.
    auto object = value.object();
    return object && object->isKindOfClass(*cls);
}

} // namespace

Filter::~Filter() = default;

fnd::Ref<fnd::Dictionary> Filter::customAttributes() const { return fnd::Dictionary::create(); }

// Gives inputs their declared defaults; an input whose attributes have no default entry keeps its
// present value. Class attributes must be set beforehand for their defaults to count.
void Filter::setDefaults()
{
    auto setDefault = [this](const fnd::Value& key, const fnd::Value& attrs) {
        auto dict = attrs.asDictionary();
        // Tests for the key and not the value, so an input without a default is not overwritten
        // with an empty value.
        if (dict && dict->containsKey(fnd::Value(kCIAttributeDefault)))
            setValue(dict->objectForKey(fnd::Value(kCIAttributeDefault)), key.asString().utf8());
        // True keeps forEach going to the next entry.
        return true;
    };
    // Input attributes a class registered with its class attributes count too.
    if (classAttributes_)
        classAttributes_->forEach([&](const fnd::Value& key, const fnd::Value& attrs) {
            // Class attributes also hold the display name and categories, which are not inputs and
            // must be skipped.
            return key.asString().utf8().starts_with("input") ? setDefault(key, attrs) : true;
        });
    // Runs last, so where both sources give a default for one key, the one from customAttributes
    // stands.
    customAttributes()->forEach(setDefault);
}

std::vector<fnd::String> Filter::inputKeys() const
{
    std::vector<fnd::String> keys;
    for (const fnd::ClassInfo* c : filterClassChain(objectClass()))
        for (const auto& k : c->ownPropertyKeys())
            if (isInputKeyOfFilter(k))
                keys.emplace_back(k);
    return keys;
}

std::vector<fnd::String> Filter::outputKeys() const
{
    // The output image is listed first whether or not a class registered it, and the loop skips
    // that key so it does not appear twice.
    std::vector<fnd::String> keys { fnd::String(kCIOutputImageKey) };
    for (const fnd::ClassInfo* c : filterClassChain(objectClass()))
        for (const auto& k : c->ownPropertyKeys())
            if (k.starts_with("output") && k != kCIOutputImageKey)
                keys.emplace_back(k);
    return keys;
}

// Builds a new dictionary on each call. The filter's name falls back to its class name, and
// entries from customAttributes are written last so that they replace class attributes under the
// same key.
fnd::Ref<fnd::Dictionary> Filter::attributes() const
{
    auto out = fnd::Dictionary::createMutable();
    out->setObject(fnd::Value(name_.isEmpty() ? fnd::String(className()) : name_),
        fnd::Value(kCIAttributeFilterName));
    if (classAttributes_) {
        for (auto key : { kCIAttributeFilterDisplayName, kCIAttributeFilterCategories })
            if (classAttributes_->containsKey(fnd::Value(key)))
                out->setObject(classAttributes_->objectForKey(fnd::Value(key)), fnd::Value(key));
        classAttributes_->forEach([&](const fnd::Value& key, const fnd::Value& value) {
            // Only dictionary values describe an input, so an "input" key holding something else
            // is dropped.
            if (key.asString().utf8().starts_with("input") && value.asDictionary())
                out->setObject(value, key);
            return true;
        });
    }
    customAttributes()->forEach([&](const fnd::Value& key, const fnd::Value& value) {
        out->setObject(value, key);
        return true;
    });
    return out;
}

// Makes a new instance of the same class and carries over the name, the class attributes and the
// registered properties. State a subclass keeps outside its registered properties is not
// transferred.
fnd::Ref<fnd::Object> Filter::copy() const
{
    auto object = objectClass().createInstance();
    auto* filter = dynamic_cast<Filter*>(object.get());
    if (!filter) {
        fnd::log("filter %s cannot be copied", className());
        return nullptr;
    }
    filter->name_ = name_;
    filter->classAttributes_ = classAttributes_;
    for (const fnd::ClassInfo* c : filterClassChain(objectClass()))
        for (const auto& k : c->ownPropertyKeys()) {
            const fnd::Property* p = c->propertyFor(k);
            // Properties lacking a getter or a setter are skipped. The setter is called directly,
            // so the class check in setValue is not repeated.
            if (p && p->getter && p->setter)
                p->setter(*filter, p->getter(*this));
        }
    return object;
}

// Refuses a value of the wrong class with a log line and leaves the old value in place. An empty
// value skips the check, so an input can be cleared, and a key without a registered property goes
// straight to the base class.
void Filter::setValue(const fnd::Value& value, std::string_view key)
{
    if (value.hasValue() && objectClass().propertyFor(key)) {
        auto attrs = customAttributes()->objectForKey(fnd::Value(key)).asDictionary();
        fnd::Value cls = attrs ? attrs->objectForKey(fnd::Value(kCIAttributeClass)) : fnd::Value();
        // Inputs whose attributes name no class accept any value.
        if (cls.isString() && !valueIsOfClassForFilter(value, cls.asString().utf8())) {
            fnd::log("%s: value for \"%s\" is not a %@; refused", className(), key, cls);
            return;
        }
    }
    fnd::Object::setValue(value, key);
}

fnd::Value Filter::valueForKey(std::string_view key) const
{
    // The output image is worked out on each read and not looked up as a stored property, so
    // reading this key runs outputImage.
    if (key == kCIOutputImageKey)
        return fnd::Value(outputImage());
    return fnd::Object::valueForKey(key);
}

fnd::Ref<Image> Filter::imageInput(std::string_view key) const
{
    return valueForKey(key).as<Image>();
}

// Gives `fallback` for a missing or non-numeric value and also for NaN and infinity, so filter
// arithmetic starts from a finite number.
double Filter::numberInput(std::string_view key, double fallback) const
{
    fnd::Value v = valueForKey(key);
    if (!v.isNumber())
        return fallback;
    double d = v.doubleValue();
    return std::isfinite(d) ? d : fallback;
}

// Returns null with a log line when the kernel is missing, the argument count differs, an argument
// is of the wrong kind or an option has a bad value. An unknown option is logged and skipped.
fnd::Ref<Image> Filter::apply(
    const fnd::Ref<Kernel>& kernel, const std::vector<fnd::Value>& args, const fnd::Value& options)
{
    if (!kernel) {
        fnd::log("apply: no kernel");
        return nullptr;
    }
    const auto& kinds = kernel->argumentKinds();
    // Must come before the loop, which indexes `kinds` by argument position.
    if (args.size() != kinds.size()) {
        fnd::log("apply %s: %zu arguments for %zu parameters", kernel->name(), args.size(),
            kinds.size());
        return nullptr;
    }
    std::vector<KernelArgument> converted;
    converted.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        const fnd::Value& a = args[i];
        KernelArgument k;
        bool ok = false;
        switch (kinds[i]) {
        case KernelArgumentKind::Sampler:
            // A sampler keeps its own settings; a bare image is accepted as well, so callers need
            // not wrap it.
            if (auto s = a.as<KernelSampler>()) {
                k = KernelArgument::fromSampler(s->argument());
                ok = true;
            } else if (auto image = a.as<Image>()) {
                k = KernelArgument::fromImage(image);
                ok = true;
            }
            break;
        case KernelArgumentKind::Number:
            if (a.isNumber()) {
                k = KernelArgument::number(a.floatValue());
                ok = true;
            }
            break;
        case KernelArgumentKind::Vector:
            // The vec2, vec3 and vec4 parameters share this kind, so the count travels with the
            // four values to tell how many were given.
            if (auto v = a.as<Vector>()) {
                k.kind = KernelArgumentKind::Vector;
                for (size_t c = 0; c < 4; ++c)
                    k.values[c] = float(v->valueAtIndex(c));
                k.count = v->count();
                ok = true;
            }
            break;
        case KernelArgumentKind::Color:
            if (auto c = a.as<Color>()) {
                k = KernelArgument::color(
                    float(c->red()), float(c->green()), float(c->blue()), float(c->alpha()));
                ok = true;
            } else if (auto v = a.as<Vector>(); v && v->count() == 4) {
                k = KernelArgument::color(
                    float(v->X()), float(v->Y()), float(v->Z()), float(v->W()));
                ok = true;
            }
            break;
        }
        if (!ok) {
            fnd::log("apply %s: argument %zu is of the wrong kind", kernel->name(), i);
            return nullptr;
        }
        converted.push_back(std::move(k));
    }

    ApplyOptions applyOptions;
    if (options.hasValue()) {
        auto dict = options.asDictionary();
        if (!dict) {
            fnd::log("apply %s: options are not a dictionary", kernel->name());
            return nullptr;
        }
        // A bad option clears this flag instead of stopping the loop, so one call logs the faults
        // of several options before it gives up.
        bool ok = true;
        dict->forEach([&](const fnd::Value& key, const fnd::Value& value) {
            std::string_view k = key.asString().utf8();
            if (k == kCIApplyOptionDefinition) {
                // The definition may be a shape or a four-component vector read as a rectangle. An
                // empty value leaves it unset, which is different from an empty rectangle.
                if (auto shape = value.as<FilterShape>())
                    applyOptions.definition = shape->extent();
                else if (auto v = value.as<Vector>(); v && v->count() == 4)
                    applyOptions.definition = v->CGRectValue();
                else if (value.hasValue()) {
                    fnd::log("apply %s: definition is not a shape", kernel->name());
                    ok = false;
                }
            } else if (k == kCIApplyOptionUserInfo) {
                applyOptions.userInfo = value;
            } else if (k == kCIApplyOptionColorSpace || k == kCISamplerColorSpace) {
                // The sampler's key is taken here too: callers pass it to mean
                // "compute in this space" for the whole application.
                if (value.isNull())
                    applyOptions.noColorMatching = true;
                else if (auto space = value.as<cg::ColorSpace>())
                    applyOptions.colorSpace = std::move(space);
                else if (value.hasValue()) {
                    fnd::log("apply %s: colour space option is not a colour space", kernel->name());
                    ok = false;
                }
            } else if (k == kCIApplyOptionPreserveFormat) {
                // Accepted: evaluation is float32 whatever the input's format.
            } else {
                fnd::log("apply %s: option \"%s\" unknown; ignored", kernel->name(), k);
            }
            return true;
        });
        if (!ok)
            return nullptr;
    }
    // A null definition is an empty output.
    if (applyOptions.definition && cg::rectIsNull(*applyOptions.definition))
        applyOptions.definition = fnd::makeRect(0, 0, 0, 0);
    return Image::imageByApplyingKernel(kernel, std::move(converted), applyOptions);
}

// Builds a mutable dictionary, so callers can add entries afterwards, as vectorInputAttributes
// does with the type.
fnd::Ref<fnd::Dictionary> inputAttributes(
    std::initializer_list<std::pair<std::string_view, fnd::Value>> entries)
{
    auto d = fnd::Dictionary::createMutable();
    for (const auto& [k, v] : entries)
        d->setObject(v, fnd::Value(k));
    return d;
}

} // namespace ci
