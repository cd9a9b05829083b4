/*
 * Gives tests fake sync stores whose calls can be compared as one ordered list of strings.
 * MemLevel holds the container and media lists of one level and answers the delegate messages;
 * MemStore is such a level at the top, and MemContainer is an item and a level at once, so trees
 * can nest. Objects made with the same EventLog pointer write into one sequence, which shows the
 * order of calls across both sides. Calls that can fail log first, then look up a planned error,
 * and change data last, so a refused call leaves its log line but no change.
 */
#pragma once
// In-memory stores for the tests and the benchmark: containers and media that
// record every message they receive in an EventLog and apply the changes
// they are asked for (copies keep the uuid, dates and content of the item
// copied). A store or container can be told to answer a message with an
// error. Containers serve as the contents delegates of their children unless
// told not to.
// Threads: confined to the test's thread.

#include "tandrel/items/MSProtocols.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Error.hpp"
#include "fnd/Format.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mstest {

// Held by plain pointer in items and levels, so it must outlive them.
struct EventLog {
    bool enabled = true;
    std::vector<std::string> events;
    void add(std::string event)
    {
        // Switching the log off only stops the storing; callers have already built the text by the
        // time they get here.
        if (enabled)
            events.push_back(std::move(event));
    }
};

// The domain is the same for every test error, so tests tell errors apart by code.
inline fnd::Ref<fnd::Error> testError(int code)
{
    return fnd::Error::create("MSTestErrorDomain", code);
}

// Declared ahead because the inline bodies below call it; the definition is at the end of the
// header.
inline std::string nameOf(const MSItemProtocol* item);

// What items have in common: name, uuid, dates, content, the log.
struct MemItemState {
    // The make functions of MemMedia and MemContainer fill this struct by position, so a field
    // added or moved here needs the same change in both.
    std::string name;
    fnd::String uuid;
    std::optional<fnd::Date> created;
    std::optional<fnd::Date> modified;
    std::string content;
    // Set to false, this makes the item behave like one without lastModifiedDate. There is no such
    // switch for the creation date, which both item types always answer.
    bool answersModified = true;
    // Must be set before an item takes part in a merge, because the merge methods use it
    // unchecked.
    EventLog* log = nullptr;
    // The keys that are looked up are "merge", "takes" and "mergeComplete". An entry answers every
    // later call too, until the test removes it.
    std::map<std::string, fnd::Ref<fnd::Error>> errors; // message -> answer
    fnd::Ref<fnd::Error> errorFor(const std::string& message) const
    {
        auto it = errors.find(message);
        return it == errors.end() ? nullptr : it->second;
    }
};

class MemMedia final : public fnd::Object, public MSMediaProtocol {
public:
    static fnd::Ref<MemMedia> make(EventLog* log, std::string name, fnd::String uuid,
        std::optional<fnd::Date> created = std::nullopt, std::optional<fnd::Date> modified = std::nullopt,
        std::string content = {})
    {
        auto m = fnd::Ref<MemMedia>::adopt(new MemMedia());
        m->s = { std::move(name), std::move(uuid), created, modified, std::move(content), true, log, {} };
        return m;
    }
    MemItemState s;

    fnd::String description() const override { return fnd::String(s.name); }
    fnd::String uuid() const override { return s.uuid; }
    bool answersCreationDate() const override { return true; }
    std::optional<fnd::Date> creationDate() const override { return s.created; }
    bool answersLastModifiedDate() const override { return s.answersModified; }
    std::optional<fnd::Date> lastModifiedDate() const override { return s.modified; }
    MSSyncManager* syncManager() const override { return manager_; }
    // Keeps a plain pointer and takes no reference, unlike MSMedia, so the test must keep the
    // manager alive while the item may be asked for it.
    void setSyncManager(MSSyncManager* m) override { manager_ = m; }
    // The first merge step, with a policy, only records the call and changes no data. The caller's
    // slot is written only when an error is planned and is otherwise left as it was, so an earlier
    // error survives.
    void merge(MSMediaProtocol* other, int policy, fnd::Ref<fnd::Error>* error, MSSyncManager*) override
    {
        s.log->add(s.name + ".merge(" + nameOf(other) + "," + std::to_string(policy) + ")");
        if (auto e = s.errorFor("merge"))
            *error = e;
    }
    // The one-way step is logged as "takes" to tell it from the overload with a policy.
    // "l.takes(r)" means that l receives the state of r.
    void merge(MSMediaProtocol* other, fnd::Ref<fnd::Error>* error, MSSyncManager*) override
    {
        s.log->add(s.name + ".takes(" + nameOf(other) + ")");
        if (auto e = s.errorFor("takes")) {
            *error = e;
            return;
        }
        // The other item must be a MemMedia too, since the cast is used unchecked. Only content
        // and modification date move; name, uuid and creation date stay.
        auto* from = dynamic_cast<MemMedia*>(other);
        s.content = from->s.content;
        s.modified = from->s.modified;
    }
    fnd::Ref<fnd::Error> mergeComplete() override
    {
        s.log->add(s.name + ".mergeComplete");
        return s.errorFor("mergeComplete");
    }

private:
    MemMedia() = default;
    MSSyncManager* manager_ = nullptr;
};

// A store of one level: the top-level stores and every container.
class MemLevel : public MSContainerContentsDelegateProtocol {
public:
    // Prefix of this level's log lines, as in "L.newMedia(r)".
    std::string label;
    EventLog* levelLog = nullptr;
    fnd::Ref<fnd::Array> containerList = fnd::Array::createMutable();
    fnd::Ref<fnd::Array> mediaList = fnd::Array::createMutable();
    // Read by the new, delete and hasBeenDeleted messages, under names such as "newMedia". The
    // begin and end messages and the two list getters do not look here, so they cannot be made to
    // fail.
    std::map<std::string, fnd::Ref<fnd::Error>> levelErrors; // message -> answer

    void beginSync() override { levelLog->add(label + ".beginSync"); }
    void endSync() override { levelLog->add(label + ".endSync"); }
    fnd::Ref<fnd::Array> containers() override
    {
        levelLog->add(label + ".containers");
        return fnd::Array::create(containerList->values()); // a snapshot: changes do not free listed items
    }
    fnd::Ref<fnd::Array> media() override
    {
        levelLog->add(label + ".media");
        return fnd::Array::create(mediaList->values());
    }
    // Defined after MemContainer, because the body needs that class to be complete.
    fnd::Ref<fnd::Error> newContainer(MSContainerProtocol* container) override;
    fnd::Ref<fnd::Error> newMedia(MSMediaProtocol* media) override
    {
        levelLog->add(label + ".newMedia(" + nameOf(media) + ")");
        if (auto e = answer("newMedia"))
            return e;
        auto* from = dynamic_cast<MemMedia*>(media);
        // The copy's name gets an apostrophe, so "a" becomes "a'" and the log tells the copy from
        // its source. The uuid is unchanged, which is what lets the two be matched later.
        mediaList->addObject(fnd::Value(MemMedia::make(levelLog, from->s.name + "'", from->s.uuid, from->s.created,
            from->s.modified, from->s.content)));
        return nullptr;
    }
    fnd::Ref<fnd::Error> deleteContainer(MSContainerProtocol* container) override
    {
        levelLog->add(label + ".deleteContainer(" + nameOf(container) + ")");
        if (auto e = answer("deleteContainer"))
            return e;
        removeItem(*containerList, dynamic_cast<fnd::Object*>(container));
        return nullptr;
    }
    fnd::Ref<fnd::Error> deleteMedia(MSMediaProtocol* media) override
    {
        levelLog->add(label + ".deleteMedia(" + nameOf(media) + ")");
        if (auto e = answer("deleteMedia"))
            return e;
        removeItem(*mediaList, dynamic_cast<fnd::Object*>(media));
        return nullptr;
    }
    // A notification about a deletion on the other side: it is logged and may return a planned
    // error, but this level's lists stay as they are.
    fnd::Ref<fnd::Error> containerHasBeenDeleted(MSContainerProtocol* container) override
    {
        levelLog->add(label + ".containerHasBeenDeleted(" + nameOf(container) + ")");
        return answer("containerHasBeenDeleted");
    }
    fnd::Ref<fnd::Error> mediaHasBeenDeleted(MSMediaProtocol* media) override
    {
        levelLog->add(label + ".mediaHasBeenDeleted(" + nameOf(media) + ")");
        return answer("mediaHasBeenDeleted");
    }
    void beginProcessContainerSync() override { levelLog->add(label + ".beginProcessContainerSync"); }
    void endProcessContainerSync() override { levelLog->add(label + ".endProcessContainerSync"); }
    void beginProcessTandrel() override { levelLog->add(label + ".beginProcessTandrel"); }
    void endProcessTandrel() override { levelLog->add(label + ".endProcessTandrel"); }

protected:
    fnd::Ref<fnd::Error> answer(const std::string& message) const
    {
        auto it = levelErrors.find(message);
        return it == levelErrors.end() ? nullptr : it->second;
    }
    // Matches by object identity, not by uuid. A delete message that carries the other side's item
    // is therefore logged but removes nothing here. The caller casts from the protocol to
    // fnd::Object because the list compares object pointers.
    static void removeItem(fnd::Array& list, const fnd::Object* item)
    {
        for (size_t i = 0; i < list.count(); ++i)
            if (list[i].objectPointer() == item) {
                // Returns straight after the removal, since the following items have moved down
                // and the loop index no longer fits.
                list.removeObjectAtIndex(i);
                return;
            }
    }
};

// Two sets of state meet here. Item messages such as merge use s.name and s.errors, while level
// messages such as newMedia use label and levelErrors, so an error planned in the wrong map has no
// effect.
class MemContainer final : public fnd::Object, public MSContainerProtocol, public MemLevel {
public:
    static fnd::Ref<MemContainer> make(EventLog* log, std::string name, fnd::String uuid,
        std::optional<fnd::Date> created = std::nullopt, std::optional<fnd::Date> modified = std::nullopt)
    {
        auto c = fnd::Ref<MemContainer>::adopt(new MemContainer());
        // The name is copied, not moved, because the label on the next line needs it as well.
        c->s = { name, std::move(uuid), created, modified, {}, true, log, {} };
        c->label = name;
        c->levelLog = log;
        return c;
    }
    MemItemState s;
    // Set to false, contentsDelegate returns null and the container offers no children.
    bool isContentsDelegate = true; // answers `containers`
    // Off by default, so a test that wants the child flag to count must set answersChild as well
    // as child.
    bool answersChild = false;
    bool child = false;

    fnd::String description() const override { return fnd::String(s.name); }
    fnd::String uuid() const override { return s.uuid; }
    bool answersCreationDate() const override { return true; }
    std::optional<fnd::Date> creationDate() const override { return s.created; }
    bool answersLastModifiedDate() const override { return s.answersModified; }
    std::optional<fnd::Date> lastModifiedDate() const override { return s.modified; }
    bool answersChildModified() const override { return answersChild; }
    bool childModified() const override { return child; }
    void setChildModified(bool c) override { child = c; }
    MSContainerContentsDelegateProtocol* contentsDelegate() override { return isContentsDelegate ? this : nullptr; }
    MSSyncManager* syncManager() const override { return manager_; }
    void setSyncManager(MSSyncManager* m) override { manager_ = m; }
    void merge(MSContainerProtocol* other, int policy, fnd::Ref<fnd::Error>* error, MSSyncManager*) override
    {
        s.log->add(s.name + ".merge(" + nameOf(other) + "," + std::to_string(policy) + ")");
        if (auto e = s.errorFor("merge"))
            *error = e;
    }
    void merge(MSContainerProtocol* other, fnd::Ref<fnd::Error>* error, MSSyncManager*) override
    {
        s.log->add(s.name + ".takes(" + nameOf(other) + ")");
        if (auto e = s.errorFor("takes")) {
            *error = e;
            return;
        }
        // Only the date is taken over. The children of the other container are not copied, as they
        // are separate items.
        s.modified = dynamic_cast<MemContainer*>(other)->s.modified;
    }
    fnd::Ref<fnd::Error> mergeComplete() override
    {
        s.log->add(s.name + ".mergeComplete");
        return s.errorFor("mergeComplete");
    }

private:
    MemContainer() = default;
    MSSyncManager* manager_ = nullptr;
};

inline fnd::Ref<fnd::Error> MemLevel::newContainer(MSContainerProtocol* container)
{
    levelLog->add(label + ".newContainer(" + nameOf(container) + ")");
    if (auto e = answer("newContainer"))
        return e;
    // The copy starts with empty child lists and default flags; children reach it only through
    // later messages to the new container. The source must be a MemContainer, since the cast is
    // used unchecked.
    auto* from = dynamic_cast<MemContainer*>(container);
    containerList->addObject(fnd::Value(MemContainer::make(levelLog, from->s.name + "'", from->s.uuid, from->s.created,
        from->s.modified)));
    return nullptr;
}

// A top-level store.
class MemStore final : public fnd::Object, public MemLevel {
public:
    static fnd::Ref<MemStore> make(EventLog* log, std::string name)
    {
        auto st = fnd::Ref<MemStore>::adopt(new MemStore());
        st->label = std::move(name);
        st->levelLog = log;
        return st;
    }
    fnd::String description() const override { return fnd::String(label); }
    // Logged here, unlike in the items, so a test sees when a top-level store is given its
    // manager.
    void setSyncManager(MSSyncManager* m) override
    {
        levelLog->add(label + ".setSyncManager");
        manager = m;
    }
    MSSyncManager* manager = nullptr;

private:
    MemStore() = default;
};

inline std::string nameOf(const MSItemProtocol* item)
{
    // Casting a null pointer gives null, so a missing item prints as "(null)" in the log and does
    // not crash. An item that is not an fnd::Object prints the same way.
    auto* object = dynamic_cast<const fnd::Object*>(item);
    return object ? object->description().str() : "(null)";
}

} // namespace mstest
