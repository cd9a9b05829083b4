// Nib loading: reading the file, making the objects, checking and making
// the connections, awakeFromNib; all or nothing.

#include "appkit/Nib.hpp"

#include "appkit/Bindings.hpp"
#include "appkit/Cell.hpp"
#include "appkit/Control.hpp"
#include "appkit/Menu.hpp"
#include "appkit/ResourceBundle.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"
#include "platform/appkit/src/nib/NibDecoding.hpp"

#include <algorithm>

namespace appkit {

namespace {
// 8 << 20 is 8388608 bytes. The test uses >, so data of exactly that length is still read.
constexpr size_t kNibByteLimit = size_t(8) << 20;
// One counter, depth_, is measured against this limit for objects, arrays and plain dictionaries
// together, so mixing the kinds doesn't gain extra depth.
constexpr int kNestingLimit = 64;
// These keys are read by the loader itself, so they are exempt from the unknown-key checks in
// makeObject.
constexpr std::string_view kReserved[] = { "id", "class" };

fnd::Ref<fnd::Error> nibError(const std::string& message)
{
    auto info = fnd::Dictionary::create({ { fnd::Value(fnd::NSLocalizedDescriptionKey), fnd::Value(message) } });
    return fnd::Error::create(fnd::String(kNibErrorDomain), 1, info);
}

// The message is logged even when the caller passes no error pointer. The result is false so that
// a bool function can return the call directly, while functions that return a Ref call it and then
// return nullptr.
bool refuse(fnd::Ref<fnd::Error>* error, const std::string& message)
{
    // The message goes in as an argument rather than as the format, so a percent sign in a nib
    // name or path is printed as it stands.
    fnd::log("%@", fnd::String(message));
    if (error)
        *error = nibError(message);
    return false;
}

// A missing value and one of the wrong type both become an empty string, so callers need just one
// test for empty.
std::string text(const fnd::Value& v) { return v.isString() ? v.asString().str() : std::string(); }
} // namespace

APPKIT_DEFINE_CLASS(appkit::Nib, "NSNib", nullptr)

const fnd::ClassInfo* nibClassNamed(std::string_view name) { return ClassPosing::effectiveClassNamed(name); }

// ---- Reading -----------------------------------------------------------------

fnd::Ref<Nib> Nib::nibWithData(const fnd::Data& data, const fnd::String& name, fnd::Ref<fnd::Error>* error)
{
    // The size is tested before parsing, so oversized data never reaches the property list reader.
    if (data.length() > kNibByteLimit) {
        refuse(error, "nib '" + name.str() + "': larger than 8 MiB");
        return nullptr;
    }
    fnd::String fault;
    // The contents are read as immutable because NibDecoding later keeps plain pointers to
    // dictionaries inside them.
    const fnd::Value root = fnd::plist::read(data, fnd::plist::Mutability::Immutable, nullptr, &fault);
    auto contents = root.asDictionary();
    if (!contents) {
        refuse(error, "nib '" + name.str() + "': not a property list dictionary" + (fault.isEmpty() ? "" : ": " + fault.str()));
        return nullptr;
    }
    if (contents->objectForKey(fnd::Value("format")).integerValue() != 1) {
        refuse(error, "nib '" + name.str() + "': \"format\" is not 1");
        return nullptr;
    }
    auto nib = fnd::make<Nib>();
    nib->name_ = name;
    nib->contents_ = contents;
    return nib;
}

fnd::Ref<Nib> Nib::nibWithContentsOfFile(const fnd::String& path, fnd::Ref<fnd::Error>* error)
{
    std::string name = path.str();
    // The name used in messages is derived from the path: "/a/b/Main.nib.plist" loses its
    // directories to become "Main.nib.plist", and then its suffix to become "Main". A path without
    // a slash or without that suffix skips the matching step.
    if (auto slash = name.rfind('/'); slash != std::string::npos)
        name = name.substr(slash + 1);
    if (auto dot = name.find(".nib.plist"); dot != std::string::npos)
        name = name.substr(0, dot);
    fnd::Ref<fnd::Error> readError;
    auto data = fnd::Data::dataWithContentsOfFile(path, &readError);
    if (!data) {
        refuse(error, "nib '" + name + "': cannot read " + path.str());
        return nullptr;
    }
    return nibWithData(*data, fnd::String(name), error);
}

fnd::Ref<Nib> Nib::nibNamed(const fnd::String& name, const ResourceBundle* bundle, fnd::Ref<fnd::Error>* error)
{
    fnd::Ref<ResourceBundle> main;
    // The local Ref main keeps the main bundle alive while the plain pointer bundle is used below.
    if (!bundle) {
        main = ResourceBundle::mainBundle();
        bundle = main.get();
    }
    const fnd::String path = bundle ? bundle->pathForNibResource(name) : fnd::String();
    if (path.isEmpty()) {
        refuse(error, "nib '" + name.str() + "': not found in the bundle's resources");
        return nullptr;
    }
    return nibWithContentsOfFile(path, error);
}

bool loadNibNamed(const fnd::String& name, fnd::Object* owner, const ResourceBundle* bundle,
    std::vector<fnd::Value>* topLevelObjects, fnd::Ref<fnd::Error>* error)
{
    auto nib = Nib::nibNamed(name, bundle, error);
    // When the nib can't be found or read, error has already been filled in by nibNamed, and the
    // instantiation is skipped.
    return nib && nib->instantiateWithOwner(owner, topLevelObjects, error);
}

// ---- Making objects --------------------------------------------------------------

NibDecoding::NibDecoding(const Nib& n, fnd::Object* o) : nib(n), owner(o), nibName_(n.name().str())
{
    // byId_ holds plain pointers into the nib's contents, so the nib must outlive this object.
    // Entries that aren't dictionaries are passed over here, and emplace keeps the first of two
    // equal ids. makeObjects refuses both cases before it makes anything.
    if (auto objects = nib.contents()->objectForKey(fnd::Value("objects")).asArray())
        for (size_t i = 0; i < objects->count(); ++i)
            if (auto d = objects->objectAtIndex(i).asDictionary())
                byId_.emplace(text(d->objectForKey(fnd::Value("id"))), d.get());
}

bool NibDecoding::fail(const std::string& message)
{
    // Only the first fault is kept, since later ones are often mere consequences of it. Once a
    // message is set, failed() is true, and resolve and objectWithId stop doing work.
    if (message_.empty())
        message_ = message;
    return false;
}

fnd::Ref<fnd::Error> NibDecoding::error() const { return nibError(message_); }

bool NibDecoding::makeObjects()
{
    auto objects = nib.contents()->objectForKey(fnd::Value("objects")).asArray();
    if (!objects)
        return fail("nib '" + nibName_ + "': no \"objects\" list");
    // The whole list is checked before the first object is made. That lets the second loop, and
    // the awakening step in instantiateWithOwner, use each entry as a dictionary without testing
    // it again.
    std::set<std::string> seen;
    for (size_t i = 0; i < objects->count(); ++i) {
        auto d = objects->objectAtIndex(i).asDictionary();
        const std::string id = d ? text(d->objectForKey(fnd::Value("id"))) : std::string();
        if (id.empty() || id == kNibOwnerId)
            return fail("nib '" + nibName_ + "': object " + std::to_string(i) + " has no usable \"id\"");
        if (!seen.insert(id).second)
            return fail("nib '" + nibName_ + "': two objects have the id '" + id + "'");
    }
    // The results are dropped here because objectWithId stores them in objects_. An object that an
    // earlier one referred to has already been made and is simply found again.
    for (size_t i = 0; i < objects->count() && !failed(); ++i)
        objectWithId(text(objects->objectAtIndex(i).asDictionary()->objectForKey(fnd::Value("id"))));
    return !failed();
}

fnd::Ref<fnd::Object> NibDecoding::objectWithId(const std::string& id)
{
    if (failed())
        return nullptr;
    // The owner is handled before the tables are searched. It is never entered in objects_ or
    // made, because the loader doesn't create it.
    if (id == kNibOwnerId) {
        if (!owner)
            fail("nib '" + nibName_ + "': refers to the File's Owner, but no owner was given");
        return fnd::Ref<fnd::Object>::retain(owner);
    }
    // Finished objects are shared: two references to one id yield the same object. This lookup
    // must precede the cycle test, which concerns only objects still being made.
    if (auto it = objects_.find(id); it != objects_.end())
        return it->second;
    auto described = byId_.find(id);
    if (described == byId_.end()) {
        fail("nib '" + nibName_ + "': a reference to the missing object '" + id + "'");
        return nullptr;
    }
    // making_ holds the ids whose makeObject call is still running. If A refers to B and B refers
    // to A, the second request for A finds its id here and fails instead of recursing without end.
    if (!making_.insert(id).second) {
        fail("nib '" + nibName_ + "': object '" + id + "' refers back to itself (a cycle)");
        return nullptr;
    }
    fnd::Ref<fnd::Object> made = makeObject(*described->second, id);
    making_.erase(id);
    // The id becomes findable only once its object is complete, so no reference can obtain a
    // half-initialized object through this table.
    if (made)
        objects_.emplace(id, made);
    return made;
}

fnd::Ref<fnd::Object> NibDecoding::makeObject(const fnd::Dictionary& description, const std::string& id)
{
    std::string className = text(description.objectForKey(fnd::Value("class")));
    // The mapping is applied once and not followed further: with A mapped to B and B to C, a
    // description naming A makes a B.
    if (auto mapped = classMap_.find(className); mapped != classMap_.end())
        className = mapped->second;
    const std::string where = "nib '" + nibName_ + "', object '" + id + "'";
    if (className.empty()) {
        fail(where + ": no \"class\"");
        return nullptr;
    }
    // With a limit of 64, the 64th level is accepted and the 65th is refused. The counter is put
    // back by hand on this path because the guard below doesn't exist yet.
    if (++depth_ > kNestingLimit) {
        --depth_;
        fail(where + ": nested deeper than " + std::to_string(kNestingLimit));
        return nullptr;
    }
    // The destructor lowers the depth on each return below and when an exception leaves the
    // function, so sibling objects start from the same depth.
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave { depth_ };
    const fnd::ClassInfo* cls = nibClassNamed(className);
    if (!cls) {
        fail(where + ": unknown class '" + className + "' (not registered with the kit or a loaded bundle)");
        return nullptr;
    }
    fnd::Ref<fnd::Object> object = ClassPosing::allocate(*cls);
    if (!object) {
        fail(where + ": class '" + className + "' cannot be made");
        return nullptr;
    }
    try {
        // Classes that implement Coding read their own values through a NibCoder, and the rest are
        // filled in by property name. Both ways refuse keys that the class doesn't know.
        if (auto* coding = dynamic_cast<fnd::Coding*>(object.get())) {
            NibCoder coder(*this, description, id, className);
            const bool ok = coding->initWithCoder(coder);
            // The loader's own fault is tested first because it may come from a nested object or a
            // malformed value, which says more than the general refusal below. The coder's error
            // comes next, and the bare false result last.
            if (failed())
                return nullptr;
            if (coder.error()) {
                fail(coder.where().str() + ": " + coder.error()->localizedDescription().str());
                return nullptr;
            }
            if (!ok) {
                fail(coder.where().str() + ": initWithCoder refused its values");
                return nullptr;
            }
            // This runs after initWithCoder, when asked_ is complete. A key present in the
            // description that the class never asked for, such as a misspelled one, fails the load
            // instead of being ignored.
            for (const auto& [key, value] : description) {
                (void)value;
                const std::string k = text(key);
                if (std::find(std::begin(kReserved), std::end(kReserved), k) != std::end(kReserved))
                    continue;
                if (std::find(coder.asked_.begin(), coder.asked_.end(), k) == coder.asked_.end()) {
                    fail(coder.where().str() + ": unknown key '" + k + "'");
                    return nullptr;
                }
            }
        } else {
            // Plain objects take their keys by key-value coding.
            for (const auto& [key, value] : description) {
                const std::string k = text(key);
                if (std::find(std::begin(kReserved), std::end(kReserved), k) != std::end(kReserved))
                    continue;
                // The value is resolved before the key is looked up, so when both are bad, the
                // fault inside the value is the one reported.
                const fnd::Value resolved = resolve(value);
                if (failed())
                    return nullptr;
                // A property without a setter is treated like an unknown key, because the nib
                // could not assign it.
                if (!cls->propertyFor(k) || !cls->propertyFor(k)->setter) {
                    fail(where + " (" + className + "): unknown key '" + k + "'");
                    return nullptr;
                }
                object->setValue(resolved, k);
            }
        }
    } catch (const fnd::Exception& e) {
        // Exceptions from initWithCoder or a setter become an ordinary fault here. If a fault was
        // already recorded, fail keeps that one.
        fail(where + " (" + className + "): " + e.reason().str());
        return nullptr;
    }
    // Objects are appended on completion, so a nested object comes before the one that contains
    // it. The awakening step relies on these entries to reach nested objects, which aren't in the
    // nib's list.
    made.emplace_back(id, object);
    return object;
}

// Lists and plain dictionaries are rebuilt with their contents resolved, references and
// descriptions with a class become objects, and other values pass through unchanged. A nil result
// may therefore be a genuine nil or a fault, so callers must test failed().
fnd::Value NibDecoding::resolve(const fnd::Value& raw)
{
    if (failed())
        return fnd::Value();
    if (auto array = raw.asArray()) {
        // The test comes before the increment, so it allows the same 64 levels as the one in
        // makeObject.
        if (depth_ >= kNestingLimit) {
            fail("nib '" + nibName_ + "': values nested deeper than " + std::to_string(kNestingLimit));
            return fnd::Value();
        }
        ++depth_;
        std::vector<fnd::Value> values;
        for (size_t i = 0; i < array->count() && !failed(); ++i)
            values.push_back(resolve(array->objectAtIndex(i)));
        --depth_;
        return failed() ? fnd::Value() : fnd::Value(fnd::Array::create(std::move(values)));
    }
    auto dict = raw.asDictionary();
    if (!dict)
        return raw;
    // Only a dictionary whose sole key is "ref" is a reference. With a second key beside it, the
    // dictionary is treated as a nested object if it has a "class", and otherwise as plain data.
    if (dict->count() == 1 && dict->containsKey(fnd::Value("ref"))) {
        const fnd::Value ref = dict->objectForKey(fnd::Value("ref"));
        if (!ref.isString()) {
            fail("nib '" + nibName_ + "': a reference that is not an id");
            return fnd::Value();
        }
        auto object = objectWithId(ref.asString().str());
        return object ? fnd::Value(object) : fnd::Value();
    }
    // The generated ids run "#1", "#2" and so on, and serve for messages and for the awakening
    // step. They aren't entered in byId_ or objects_, so no reference leads to a nested object,
    // even if its description carries an "id".
    if (dict->containsKey(fnd::Value("class"))) {
        // A nested object without an id of its own.
        const std::string id = "#" + std::to_string(++anonymous_);
        auto object = makeObject(*dict, id);
        return object ? fnd::Value(object) : fnd::Value();
    }
    if (depth_ >= kNestingLimit) {
        fail("nib '" + nibName_ + "': values nested deeper than " + std::to_string(kNestingLimit));
        return fnd::Value();
    }
    ++depth_;
    auto result = fnd::Dictionary::createMutable();
    for (const auto& [key, value] : *dict) {
        // Only the values are resolved, and the keys are copied as they are.
        result->setObject(resolve(value), key);
        if (failed())
            break;
    }
    --depth_;
    return failed() ? fnd::Value() : fnd::Value(fnd::Ref<fnd::Dictionary>(result));
}

// ---- Connections ------------------------------------------------------------------

namespace {

// Checked connections wait in these structs until the whole list has passed. The Refs keep both
// ends alive in the meantime.
struct Outlet {
    fnd::Ref<fnd::Object> source;
    std::string key;
    fnd::Value destination;
};
struct Action {
    fnd::Ref<fnd::Object> source;
    fnd::Ref<fnd::Object> target; // null: the first responder
    fnd::Selector selector;
};
struct Binding {
    // This plain pointer is another view of the object that keep holds, so it stays valid as long
    // as the Binding does.
    Bindable* source;
    fnd::Ref<fnd::Object> keep;
    std::string binding;
    fnd::Ref<fnd::Object> object;
    std::string keyPath;
    fnd::Ref<fnd::Dictionary> options;
};

bool hasSettableKey(const fnd::Object& object, const std::string& key)
{
    const fnd::Property* p = object.objectClass().propertyFor(key);
    return p && p->setter;
}

// The caller has already checked that the source is one of these three kinds. Another kind would
// fall through without effect, so a new sender type must be added both here and in that check.
void setTargetAction(fnd::Object& source, fnd::Object* target, fnd::Selector selector)
{
    if (auto* control = dynamic_cast<Control*>(&source)) {
        control->setTarget(target);
        control->setAction(selector);
    } else if (auto* item = dynamic_cast<MenuItem*>(&source)) {
        item->setTarget(target);
        item->setAction(selector);
    } else if (auto* cell = dynamic_cast<Cell*>(&source)) {
        cell->setTarget(target);
        cell->setAction(selector);
    }
}

/// The declared classes must exist and have what they declare.
bool checkDeclaredClasses(NibDecoding& d)
{
    // The "classes" section is optional. When it is present, this runs before any object is made,
    // so a nib whose declarations don't match the registered classes fails early.
    auto classes = d.nib.contents()->objectForKey(fnd::Value("classes")).asDictionary();
    if (!classes)
        return true;
    for (const auto& [nameValue, declValue] : *classes) {
        const std::string name = text(nameValue);
        const fnd::ClassInfo* cls = fnd::ClassRegistry::shared().classNamed(name);
        if (!cls || !nibClassNamed(name))
            return d.fail("nib '" + d.nibName() + "': declared class '" + name
                + "' is not registered with the kit or a loaded bundle");
        auto decl = declValue.asDictionary();
        if (!decl)
            return d.fail("nib '" + d.nibName() + "': declaration of '" + name + "' is not a dictionary");
        if (auto outlets = decl->objectForKey(fnd::Value("outlets")).asArray())
            for (size_t i = 0; i < outlets->count(); ++i) {
                // The declared outlet must be a property with a setter, the same condition
                // hasSettableKey applies to connections later.
                const fnd::Property* p = cls->propertyFor(text(outlets->objectAtIndex(i)));
                if (!p || !p->setter)
                    return d.fail("nib '" + d.nibName() + "': class '" + name + "' has no outlet '"
                        + text(outlets->objectAtIndex(i)) + "'");
            }
        if (auto actions = decl->objectForKey(fnd::Value("actions")).asArray())
            for (size_t i = 0; i < actions->count(); ++i)
                if (!cls->methodFor(fnd::Selector(text(actions->objectAtIndex(i)))))
                    return d.fail("nib '" + d.nibName() + "': class '" + name + "' has no action '"
                        + text(actions->objectAtIndex(i)) + "'");
    }
    return true;
}

} // namespace

// The work goes in phases: check classes, make objects, check connections, connect, then awaken.
// topLevelObjects is appended to only at the very end, so a refused load leaves the caller's list
// as it was.
bool Nib::instantiateWithOwner(fnd::Object* owner, std::vector<fnd::Value>* topLevelObjects, fnd::Ref<fnd::Error>* error) const
{
    NibDecoding d(*this, owner);
    // The loader's own message is preferred when there is one, since it names the object at fault.
    auto failWith = [&]() {
        return refuse(error, d.failed() ? d.error()->localizedDescription().str() : "nib '" + name_.str() + "': failed");
    };
    // The owner's class.
    const std::string ownerClass = text(contents_->objectForKey(fnd::Value("ownerClass")));
    // The class is compared only when an owner was given. Without one, the load still succeeds as
    // long as nothing in the nib refers to the owner.
    if (!ownerClass.empty() && owner) {
        const fnd::ClassInfo* cls = fnd::ClassRegistry::shared().classNamed(ownerClass);
        if (!cls || !owner->isKindOfClass(*cls))
            return refuse(error, "nib '" + name_.str() + "': the owner is a " + std::string(owner->className())
                    + ", not a " + ownerClass);
    }
    if (!checkDeclaredClasses(d) || !d.makeObjects())
        return failWith();

    // Check every connection before making any.
    std::vector<Outlet> outlets;
    std::vector<Action> actions;
    std::vector<Binding> bindings;
    auto connections = contents_->objectForKey(fnd::Value("connections"));
    auto list = connections.asArray();
    // An absent list is allowed, but a value of another type is refused rather than taken as
    // empty.
    if (!connections.isNil() && !list)
        return refuse(error, "nib '" + name_.str() + "': \"connections\" is not a list");
    for (size_t i = 0; list && i < list->count(); ++i) {
        auto c = list->objectAtIndex(i).asDictionary();
        const std::string at = "nib '" + name_.str() + "', connection " + std::to_string(i);
        if (!c)
            return refuse(error, at + ": not a dictionary");
        const std::string type = text(c->objectForKey(fnd::Value("type")));
        // A missing "source" is read as an empty id, which objectWithId reports as a missing
        // object.
        auto source = d.objectWithId(text(c->objectForKey(fnd::Value("source"))));
        if (!source)
            return refuse(error, at + ": " + (d.failed() ? d.error()->localizedDescription().str() : "no source"));
        // True with out still null means the key is absent, which outlets and actions accept.
        // False means that an id was given but could not be resolved, and then the loader holds
        // the fault.
        auto optionalObject = [&](const char* key, fnd::Ref<fnd::Object>& out) {
            const fnd::Value id = c->objectForKey(fnd::Value(key));
            if (id.isNil())
                return true;
            out = d.objectWithId(text(id));
            return out != nullptr;
        };
        if (type == "outlet") {
            const std::string key = text(c->objectForKey(fnd::Value("key")));
            fnd::Ref<fnd::Object> destination;
            if (!optionalObject("destination", destination))
                return failWith();
            if (key.empty() || !hasSettableKey(*source, key))
                return refuse(error, at + ": " + std::string(source->className()) + " has no outlet '" + key + "'");
            // An outlet without a destination is kept as a nil value, so connecting it clears the
            // property.
            outlets.push_back({ source, key, destination ? fnd::Value(destination) : fnd::Value() });
        } else if (type == "action") {
            const std::string selector = text(c->objectForKey(fnd::Value("selector")));
            fnd::Ref<fnd::Object> target;
            if (!optionalObject("target", target))
                return failWith();
            if (selector.empty())
                return refuse(error, at + ": no selector");
            if (!dynamic_cast<Control*>(source.get()) && !dynamic_cast<MenuItem*>(source.get()) && !dynamic_cast<Cell*>(source.get()))
                return refuse(error, at + ": a " + std::string(source->className()) + " sends no actions");
            // The selector is checked only against a named target. With no target the receiver is
            // the first responder, which can't be known while loading.
            if (target && !target->respondsToSelector(fnd::Selector(selector)))
                return refuse(error, at + ": " + std::string(target->className()) + " has no action '" + selector + "'");
            actions.push_back({ source, target, fnd::Selector(selector) });
        } else if (type == "binding") {
            auto* bindable = dynamic_cast<Bindable*>(source.get());
            const std::string binding = text(c->objectForKey(fnd::Value("binding")));
            fnd::Ref<fnd::Object> object;
            // Unlike the other two types, a binding must name its object, so an absent key is
            // refused as well.
            if (!optionalObject("object", object) || !object)
                return d.failed() ? failWith() : refuse(error, at + ": no bound object");
            if (!bindable)
                return refuse(error, at + ": a " + std::string(source->className()) + " has no bindings");
            const auto exposed = bindable->exposedBindings();
            if (std::find(exposed.begin(), exposed.end(), binding) == exposed.end())
                return refuse(error, at + ": " + std::string(source->className()) + " has no binding '" + binding + "'");
            const std::string keyPath = text(c->objectForKey(fnd::Value("keyPath")));
            if (keyPath.empty())
                return refuse(error, at + ": no key path");
            const fnd::Value options = c->objectForKey(fnd::Value("options"));
            if (!options.isNil() && !options.asDictionary())
                return refuse(error, at + ": options are not a dictionary");
            bindings.push_back({ bindable, source, binding, object, keyPath, options.asDictionary() });
        } else {
            return refuse(error, at + ": unknown type '" + type + "'");
        }
    }
    std::vector<std::string> topIds;
    auto top = contents_->objectForKey(fnd::Value("topLevel")).asArray();
    for (size_t i = 0; top && i < top->count(); ++i) {
        const std::string id = text(top->objectAtIndex(i));
        // The owner is excluded because the top-level list is for objects the nib makes. The ids
        // are stored now and turned into objects only after the connections succeed.
        if (!d.objectWithId(id) || id == kNibOwnerId)
            return d.failed() ? failWith() : refuse(error, "nib '" + name_.str() + "': top-level '" + id + "' is no object");
        topIds.push_back(id);
    }

    // Make the connections; undo the owner's outlets and the bindings if one fails.
    std::vector<std::pair<size_t, fnd::Value>> previous;
    size_t bound = 0;
    // Restoring runs backwards so that the oldest value wins. If two connections set the same
    // owner key, first to A and then to B, previous holds the original value and then A; undoing
    // assigns A first and the original last.
    auto rollBack = [&] {
        for (auto it = previous.rbegin(); it != previous.rend(); ++it)
            try {
                // An exception while restoring one outlet is swallowed, so the remaining outlets
                // and bindings are still undone.
                outlets[it->first].source->setValue(it->second, outlets[it->first].key);
            } catch (const fnd::Exception&) {
            }
        for (size_t i = 0; i < bound; ++i)
            bindings[i].source->unbind(bindings[i].binding);
    };
    try {
        for (size_t i = 0; i < outlets.size(); ++i) {
            // Only the owner's values are saved, because the owner existed before the load and
            // outlives it when the load fails.
            if (outlets[i].source.get() == owner) {
                fnd::Value old;
                try {
                    old = owner->valueForKey(outlets[i].key);
                } catch (const fnd::Exception&) {
                }
                // The old value is recorded before the new one is set, so an outlet whose setter
                // throws is restored too. If reading the old value threw, nil is restored.
                previous.emplace_back(i, old);
            }
            outlets[i].source->setValue(outlets[i].destination, outlets[i].key);
        }
        for (const Action& a : actions)
            setTargetAction(*a.source, a.target.get(), a.selector);
        // bound grows only after a bind succeeds. If the third binding fails, bound is 2 and
        // rollBack unbinds just the first two.
        for (; bound < bindings.size(); ++bound) {
            const Binding& b = bindings[bound];
            if (!b.source->bind(b.binding, *b.object, b.keyPath, b.options.get())) {
                rollBack();
                return refuse(error, "nib '" + name_.str() + "': binding '" + b.binding + "' to '" + b.keyPath + "' failed");
            }
        }
    } catch (const fnd::Exception& e) {
        rollBack();
        return refuse(error, "nib '" + name_.str() + "': a connection failed: " + e.reason().str());
    }

    // awakeFromNib: the listed objects in list order, nested ones after them, the owner last.
    static const fnd::Selector awake("awakeFromNib");
    // An object that implements NibAwaking is called through that interface alone, so one that
    // also responds to the selector isn't called twice by this function.
    auto wake = [&](fnd::Object& object) {
        if (auto* awaking = dynamic_cast<NibAwaking*>(&object))
            awaking->awakeFromNib();
        else if (object.respondsToSelector(awake))
            object.perform(awake);
    };
    auto objects = contents_->objectForKey(fnd::Value("objects")).asArray();
    // Plain pointers are enough here because d keeps the made objects alive until this function
    // returns. No object is made at this point, since each lookup finds a finished one.
    std::vector<fnd::Object*> listed;
    for (size_t i = 0; i < objects->count(); ++i)
        listed.push_back(d.objectWithId(text(objects->objectAtIndex(i).asDictionary()->objectForKey(fnd::Value("id")))).get());
    for (fnd::Object* o : listed)
        wake(*o);
    for (const auto& [id, object] : d.made)
        if (id[0] == '#')
            wake(*object);
    if (owner)
        wake(*owner);
    if (topLevelObjects)
        for (const auto& id : topIds)
            topLevelObjects->push_back(fnd::Value(d.objectWithId(id)));
    return true;
}

} // namespace appkit
