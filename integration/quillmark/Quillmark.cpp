/*
 * Rebuilds the accepts and provides dictionaries around a single type, then announces the change;
 * the class record offers the same by name and ignores a call whose first argument is missing or
 * no string.
 */
#include "integration/quillmark/Quillmark.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/NotificationCenter.hpp"

namespace {

fnd::Ref<fnd::Dictionary> retyped(const fnd::Ref<fnd::Dictionary>& described, const fnd::String& type)
{
    // A null dictionary becomes a new one; otherwise a copy is changed and the original stays
    // intact.
    auto copy = described ? fnd::dynamicRefCast<fnd::Dictionary>(described->mutableCopy()) : fnd::Dictionary::createMutable();
    auto types = fnd::Array::createMutable();
    types->addObject(fnd::Value(type));
    copy->setObject(fnd::Value(types), fnd::Value("Types"));
    return copy;
}

void setUpQuillmark(fnd::ClassBuilder<Quillmark>& c)
{
    c.method("changeInputType:", [](Quillmark& self, std::span<const fnd::Value> args) {
        if (!args.empty() && args[0].isString())
            self.changeInputType(args[0].asString());
        return fnd::Value();
    });
}

} // namespace

FND_DEFINE_CLASS(Quillmark, setUpQuillmark)

void Quillmark::changeInputType(const fnd::String& type)
{
    setAcceptsDictionary(retyped(acceptsDictionary(), type));
    setProvidesDictionary(retyped(providesDictionary(), type));
    // Posted last, so observers find both dictionaries already changed.
    auto who = fnd::Dictionary::create({ { fnd::Value("Action"), fnd::Value(UUID()) } });
    fnd::NotificationCenter::defaultCenter().post(fnd::String(am::AMActionChangedAcceptsType), who.get());
}
