// XTProbe: the spare pool and the probe's fields.

#include "corwick/threads/XTProbe.hpp"

#include "corwick/base/XTList.hpp"
#include "fnd/Array.hpp"

#include <mutex>
#include <string>
#include <unordered_map>

namespace {

void setupProbe(fnd::ClassBuilder<XTProbe>& builder) { XTProbe::registerProbeClass(builder); }

/// The class-wide spare table: class name -> list of spare instances.
struct SpareTable {
    std::mutex mutex;
    std::unordered_map<std::string, fnd::Ref<XTList>> lists;

    /// The class's list, made when missing (call with the mutex held).
    XTList& listFor(std::string_view className)
    {
        auto& list = lists[std::string(className)];
        if (!list)
            list = XTList::createWithCapacity(XTProbe::kMaxSpares);
        return *list;
    }
};

SpareTable& spares()
{
    // Made once and never freed: spare instances may be released at exit.
    static SpareTable* const table = new SpareTable();
    return *table;
}

} // namespace

FND_DEFINE_CLASS(XTProbe, setupProbe)

fnd::Ref<XTProbe> XTProbe::takeSpare(std::string_view className)
{
    SpareTable& table = spares();
    std::lock_guard guard(table.mutex);
    XTList& list = table.listFor(className);
    if (list.isEmpty())
        return nullptr;
    // The list's reference passes to the caller.
    return fnd::staticRefCast<XTProbe>(list.popFrontObject());
}

uint32_t XTProbe::spareCountForClassName(std::string_view className)
{
    SpareTable& table = spares();
    std::lock_guard guard(table.mutex);
    auto it = table.lists.find(std::string(className));
    return it == table.lists.end() ? 0 : it->second->count();
}

XTProbe::~XTProbe() { clear(); }

void XTProbe::lastReleased() const
{
    auto* self = const_cast<XTProbe*>(this);
    if (!self->recycle())
        delete this;
}

bool XTProbe::recycle()
{
    SpareTable& table = spares();
    std::lock_guard guard(table.mutex);
    XTList& list = table.listFor(objectClass().name());
    // An instance whose count reached 0 cannot be in a list (the list holds a
    // reference), so only the room is checked.
    if (list.count() >= kMaxSpares)
        return false;
    // Revived with one reference, which the temporary Ref adopts; the list
    // takes its own, and the temporary's going leaves the list's alone.
    resurrect();
    clear();
    list.addObject(fnd::Ref<fnd::Object>::adopt(this));
    return true;
}

void XTProbe::init()
{
    if (!resultsLock_)
        resultsLock_ = fnd::make<fnd::Lock>();
    testName_.reset();
}

void XTProbe::clear() { testName_.reset(); }

void XTProbe::setTestName(const fnd::String& name) { testName_ = name; }

void XTProbe::lockResults()
{
    if (resultsLock_)
        resultsLock_->lock();
}

void XTProbe::unlockResults()
{
    if (resultsLock_)
        resultsLock_->unlock();
}

bool XTProbe::tryLockResults() { return resultsLock_ && resultsLock_->tryLock(); }

fnd::String XTProbeDictionary::oneLineDescription(const fnd::Dictionary& dictionary)
{
    std::string text;
    auto keys = dictionary.allKeys();
    for (size_t i = 0; i < keys->count(); ++i) {
        const fnd::Value key = keys->objectAtIndex(i);
        text += fnd::String::format("%@: %@; ", key, dictionary.objectForKey(key)).str();
    }
    return fnd::String(text);
}
