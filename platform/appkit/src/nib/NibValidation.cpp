// Nib checks without making objects (nibtool's build step) and the printed tree.

#include "appkit/Nib.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "platform/appkit/src/nib/NibDecoding.hpp"

#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace appkit {

namespace {

// Missing and wrongly typed values both read as empty, so the checks below can report them with
// one test.
std::string textOf(const fnd::Value& v) { return v.isString() ? v.asString().str() : std::string(); }

/// What a nib knows of a class: a kit class, or one the nib declares.
struct ClassView {
    // This can be null while known is true: a class declared without a superclass is known only by
    // its own lists.
    const fnd::ClassInfo* kit = nullptr;
    std::set<std::string> outlets, actions;
    // When this is false, outlet and action checks on the class are skipped, so an unknown class
    // doesn't bring a further fault for each connection that uses it.
    bool known = false;
};

// Unlike the loader, which stops at the first fault, this gathers faults and goes on where it can,
// so one run can report several problems.
class Checker {
public:
    explicit Checker(const Nib& nib) : nib_(nib), name_(nib.name().str())
    {
        if (auto classes = nib.contents()->objectForKey(fnd::Value("classes")).asDictionary())
            for (const auto& [k, v] : *classes)
                if (auto d = v.asDictionary())
                    declared_[textOf(k)] = d;
    }

    // A declaration takes precedence over a kit class of the same name. The result starts from the
    // superclass's view and adds the class's own lists: if A declares outlet x and extends B,
    // which declares y, the view of A has both.
    ClassView classNamed(const std::string& name, int depth = 0)
    {
        ClassView view;
        // This bounds superclass chains. A class that names itself, or two that name each other,
        // recurses until depth 33 and then comes out as unknown.
        if (depth > 32)
            return view;
        if (auto it = declared_.find(name); it != declared_.end()) {
            const std::string super = textOf(it->second->objectForKey(fnd::Value("superclass")));
            view = super.empty() ? ClassView { nullptr, {}, {}, true } : classNamed(super, depth + 1);
            // If the superclass is unknown, the class is too, since what it inherits can't be
            // determined.
            if (!view.known)
                return view;
            for (const char* key : { "outlets", "actions" })
                if (auto list = it->second->objectForKey(fnd::Value(key)).asArray())
                    for (size_t i = 0; i < list->count(); ++i)
                        (std::string(key) == "outlets" ? view.outlets : view.actions).insert(textOf(list->objectAtIndex(i)));
            return view;
        }
        // NSObject is accepted by name even if the lookup doesn't find it, so a declaration can
        // use it as its superclass.
        if (const fnd::ClassInfo* cls = nibClassNamed(name))
            view.kit = cls, view.known = true;
        else if (name == "NSObject")
            view.kit = &fnd::Object::staticClass(), view.known = true;
        return view;
    }

    bool hasOutlet(const ClassView& c, const std::string& key)
    {
        // The nib's own declarations are enough on their own, so custom classes can be checked in
        // a process where they aren't registered. The kit's property table is consulted only after
        // that.
        if (c.outlets.count(key))
            return true;
        const fnd::Property* p = c.kit ? c.kit->propertyFor(key) : nullptr;
        return p && p->setter;
    }

    bool hasAction(const ClassView& c, const std::string& selector)
    {
        return c.actions.count(selector) || (c.kit && c.kit->methodFor(fnd::Selector(selector)));
    }

    void fault(const std::string& message) { faults.push_back("nib '" + name_ + "': " + message); }

    // This walks a value in the same way as NibDecoding::resolve, telling references, nested
    // objects and plain containers apart by the same keys, but makes nothing. It needs ids_ to be
    // complete, or references to later objects would be reported as missing.
    void checkValue(const fnd::Value& v, const std::string& where, int depth)
    {
        if (depth > 64)
            return fault(where + ": nested deeper than 64");
        if (auto a = v.asArray()) {
            for (size_t i = 0; i < a->count(); ++i)
                checkValue(a->objectAtIndex(i), where, depth + 1);
        } else if (auto d = v.asDictionary()) {
            // A reference isn't followed, only looked up, so objects that refer to each other
            // don't cause endless recursion here.
            if (d->count() == 1 && d->containsKey(fnd::Value("ref"))) {
                const std::string id = textOf(d->objectForKey(fnd::Value("ref")));
                if (!ids_.count(id) && id != kNibOwnerId)
                    fault(where + ": a reference to the missing object '" + id + "'");
                return;
            }
            if (d->containsKey(fnd::Value("class")))
                checkObject(*d, where + " > nested", depth + 1);
            else
                for (const auto& [k, value] : *d)
                    checkValue(value, where, depth + 1);
        }
    }

    void checkObject(const fnd::Dictionary& o, const std::string& where, int depth)
    {
        const std::string cls = textOf(o.objectForKey(fnd::Value("class")));
        // An unknown class is reported, but the object's values are still checked.
        if (!classNamed(cls).known)
            fault(where + ": unknown class '" + cls + "'");
        // These two keys are tested whatever the class, with the same parser the coder uses, so
        // the limits are identical to those at load time.
        for (const char* key : { "frame", "contentRect" })
            if (o.containsKey(fnd::Value(key)) && !nibRectFromValue(o.objectForKey(fnd::Value(key))))
                fault(where + ": key '" + key + "' is not a rectangle");
        for (const auto& [k, v] : o)
            if (textOf(k) != "id" && textOf(k) != "class")
                checkValue(v, where, depth);
    }

    // The owner has no entry in the object list, so its class comes from "ownerClass". An id that
    // isn't listed gives a view with known false.
    ClassView classOfId(const std::string& id)
    {
        if (id == kNibOwnerId)
            return classNamed(owner_);
        auto it = objects_.find(id);
        return it == objects_.end() ? ClassView {} : classNamed(textOf(it->second->objectForKey(fnd::Value("class"))));
    }

    void run()
    {
        const fnd::Dictionary& c = *nib_.contents();
        owner_ = textOf(c.objectForKey(fnd::Value("ownerClass")));
        // A nib may leave out its owner class, and only a name that can't be found is a fault.
        if (!owner_.empty() && !classNamed(owner_).known)
            fault("unknown owner class '" + owner_ + "'");
        auto objects = c.objectForKey(fnd::Value("objects")).asArray();
        // Without objects there are no ids to check against, so the rest of the run would only
        // produce misleading faults.
        if (!objects)
            return fault("no \"objects\" list");
        for (size_t i = 0; i < objects->count(); ++i) {
            auto o = objects->objectAtIndex(i).asDictionary();
            const std::string id = o ? textOf(o->objectForKey(fnd::Value("id"))) : std::string();
            // The short circuit keeps empty and reserved ids out of ids_. For a repeated id, the
            // first object stays and the later one is reported and not examined further.
            if (id.empty() || id == kNibOwnerId || !ids_.insert(id).second) {
                fault("object " + std::to_string(i) + ": a missing, reserved or repeated id");
                continue;
            }
            // This plain pointer stays valid because the nib's contents own the dictionary and the
            // checker doesn't outlive the nib it examines.
            objects_[id] = o.get();
        }
        // This is a separate loop so that ids_ is complete and references to later objects
        // resolve. The map is sorted, so faults come out in order of id rather than list order.
        for (const auto& [id, o] : objects_)
            checkObject(*o, "object '" + id + "'", 0);
        auto connections = c.objectForKey(fnd::Value("connections")).asArray();
        for (size_t i = 0; connections && i < connections->count(); ++i) {
            auto k = connections->objectAtIndex(i).asDictionary();
            const std::string at = "connection " + std::to_string(i);
            if (!k) {
                fault(at + ": not a dictionary");
                continue;
            }
            const std::string type = textOf(k->objectForKey(fnd::Value("type")));
            const std::string source = textOf(k->objectForKey(fnd::Value("source")));
            auto exists = [&](const std::string& id) { return id == kNibOwnerId ? !owner_.empty() || true : ids_.count(id) > 0; };
            // Without a source there is no class to check the connection against, so the rest of
            // it is skipped.
            if (!exists(source)) {
                fault(at + ": no object '" + source + "'");
                continue;
            }
            if (type == "outlet") {
                const std::string key = textOf(k->objectForKey(fnd::Value("key")));
                const std::string destination = textOf(k->objectForKey(fnd::Value("destination")));
                // An empty destination isn't a fault, since the loader sets such an outlet to nil.
                if (!destination.empty() && !exists(destination))
                    fault(at + ": no object '" + destination + "'");
                const ClassView sourceClass = classOfId(source);
                if (sourceClass.known && !hasOutlet(sourceClass, key))
                    fault(at + ": '" + source + "' has no outlet '" + key + "'");
            } else if (type == "action") {
                const std::string selector = textOf(k->objectForKey(fnd::Value("selector")));
                const std::string target = textOf(k->objectForKey(fnd::Value("target")));
                if (selector.empty())
                    fault(at + ": no selector");
                if (!target.empty()) {
                    // The target's class is examined only if the target exists, so a missing
                    // target gives one fault and not two.
                    if (!exists(target))
                        fault(at + ": no object '" + target + "'");
                    else if (const ClassView t = classOfId(target); t.known && !hasAction(t, selector))
                        fault(at + ": '" + target + "' has no action '" + selector + "'");
                }
            } else if (type == "binding") {
                const std::string object = textOf(k->objectForKey(fnd::Value("object")));
                if (!exists(object))
                    fault(at + ": no object '" + object + "'");
                // Only the presence of the names is tested. Whether the source really offers the
                // binding is asked of a live object in instantiateWithOwner.
                if (textOf(k->objectForKey(fnd::Value("binding"))).empty() || textOf(k->objectForKey(fnd::Value("keyPath"))).empty())
                    fault(at + ": a binding needs a name and a key path");
            } else {
                fault(at + ": unknown type '" + type + "'");
            }
        }
        if (auto top = c.objectForKey(fnd::Value("topLevel")).asArray())
            for (size_t i = 0; i < top->count(); ++i)
                if (!ids_.count(textOf(top->objectAtIndex(i))))
                    fault("top-level '" + textOf(top->objectAtIndex(i)) + "' is no object");
    }

    std::vector<std::string> faults;
    std::map<std::string, const fnd::Dictionary*> objects_;

private:
    const Nib& nib_;
    std::string name_;
    std::string owner_;
    std::map<std::string, fnd::Ref<fnd::Dictionary>> declared_;
    std::set<std::string> ids_;
};

/// The ids an object's values refer to, in order.
void referencesOf(const fnd::Value& v, std::vector<std::string>& out, int depth)
{
    // Deeper values are left out silently, because this only serves the printed tree and has no
    // way to report a fault.
    if (depth > 64)
        return;
    if (auto a = v.asArray()) {
        for (size_t i = 0; i < a->count(); ++i)
            referencesOf(a->objectAtIndex(i), out, depth + 1);
    } else if (auto d = v.asDictionary()) {
        // Nested objects are walked like plain dictionaries, so the references inside them are
        // credited to the listed object that contains them.
        if (d->count() == 1 && d->containsKey(fnd::Value("ref")))
            out.push_back(textOf(d->objectForKey(fnd::Value("ref"))));
        else
            for (const auto& [k, value] : *d)
                referencesOf(value, out, depth + 1);
    }
}

} // namespace

std::vector<std::string> Nib::validate() const
{
    Checker checker(*this);
    checker.run();
    return checker.faults;
}

// This works from the raw contents without validating them first, so it tolerates missing lists
// and malformed entries. Objects become a tree by treating the first one that refers to another as
// its parent, and the connections follow as flat lines.
std::string Nib::treeDescription() const
{
    std::ostringstream out;
    out << "nib " << name_.str();
    if (auto owner = contents_->objectForKey(fnd::Value("ownerClass")); owner.isString())
        out << " (owner " << owner.asString().str() << ")";
    out << "\n";
    auto objects = contents_->objectForKey(fnd::Value("objects")).asArray();
    std::vector<std::string> order;
    std::map<std::string, fnd::Ref<fnd::Dictionary>> byId;
    std::map<std::string, std::vector<std::string>> children;
    std::set<std::string> hasParent;
    for (size_t i = 0; objects && i < objects->count(); ++i)
        if (auto o = objects->objectAtIndex(i).asDictionary()) {
            const std::string id = textOf(o->objectForKey(fnd::Value("id")));
            // Entries without an id are left out, and of two with the same id the first is shown.
            if (id.empty() || byId.count(id))
                continue;
            order.push_back(id);
            byId[id] = o;
        }
    for (const auto& id : order) {
        std::vector<std::string> refs;
        for (const auto& [k, v] : *byId[id])
            if (textOf(k) != "id" && textOf(k) != "class")
                referencesOf(v, refs, 0);
        // An object gets one parent at most, the first in list order: if A and C both refer to B,
        // B appears under A only. References to the owner, to missing ids and to the object itself
        // are ignored.
        for (const auto& r : refs)
            if (byId.count(r) && !hasParent.count(r) && r != id) {
                children[id].push_back(r);
                hasParent.insert(r);
            }
    }
    std::set<std::string> printed;
    // The lambda calls itself by name, which it can do because it is stored in a std::function and
    // captured by reference.
    std::function<void(const std::string&, int)> print = [&](const std::string& id, int level) {
        if (!printed.insert(id).second || level > 64)
            return;
        const auto& o = byId[id];
        // The indent is two spaces per level. Roots start at level 1, so they sit two spaces in
        // and their children four.
        out << std::string(size_t(level) * 2, ' ') << "- " << id << " (" << textOf(o->objectForKey(fnd::Value("class"))) << ")";
        for (const char* key : { "title", "stringValue", "identifier" })
            if (auto v = o->objectForKey(fnd::Value(key)); v.isString())
                out << " \"" << v.asString().str() << "\"";
        // A missing or invalid frame is simply not printed.
        if (auto f = nibRectFromValue(o->objectForKey(fnd::Value("frame"))))
            out << " [" << f->origin.x << " " << f->origin.y << " " << f->size.width << " " << f->size.height << "]";
        out << "\n";
        // children[id] may insert an empty list for an object that refers to nothing. std::map
        // keeps references valid across insertions, so this loop survives the nested calls.
        for (const auto& c : children[id])
            print(c, level + 1);
    };
    // The roots are the objects that gained no parent above, printed in list order.
    for (const auto& id : order)
        if (!hasParent.count(id))
            print(id, 1);
    if (auto connections = contents_->objectForKey(fnd::Value("connections")).asArray())
        for (size_t i = 0; i < connections->count(); ++i)
            if (auto k = connections->objectAtIndex(i).asDictionary()) {
                const std::string type = textOf(k->objectForKey(fnd::Value("type")));
                out << "  " << type << " " << textOf(k->objectForKey(fnd::Value("source")));
                // An outlet prints as "outlet A.key -> B". A connection of an unknown type still
                // gets a line, with only its type and source.
                if (type == "outlet")
                    out << "." << textOf(k->objectForKey(fnd::Value("key"))) << " -> "
                        << textOf(k->objectForKey(fnd::Value("destination")));
                else if (type == "action")
                    out << " -> " << textOf(k->objectForKey(fnd::Value("selector"))) << " of "
                        << (k->containsKey(fnd::Value("target")) ? textOf(k->objectForKey(fnd::Value("target"))) : "first responder");
                else if (type == "binding")
                    out << "." << textOf(k->objectForKey(fnd::Value("binding"))) << " -> "
                        << textOf(k->objectForKey(fnd::Value("object"))) << "." << textOf(k->objectForKey(fnd::Value("keyPath")));
                out << "\n";
            }
    return out.str();
}

} // namespace appkit
