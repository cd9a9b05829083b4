#pragma once
// ISDataBearingObject: the base of the library's dictionary-backed model
// objects. A subclass fills itself in populateFromDictionary and describes
// itself in dictionaryRepresentation; the class helpers make one instance per
// dictionary. Values of the wrong kind in a dictionary are skipped, never
// trusted: these dictionaries come from servers and files.
// Ownership: results are new objects owned by the caller.
// Threads: confined (one thread at a time).

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"

class ISDataBearingObject : public fnd::Object {
    FND_CLASS(ISDataBearingObject, fnd::Object)
    /// Populates from the dictionary (null: nothing to read); false when the
    /// object cannot be made from it.
    virtual bool initWithDictionary(const fnd::Dictionary* dictionary)
    {
        populateFromDictionary(dictionary);
        return true;
    }
    /// The base reads nothing.
    virtual void populateFromDictionary(const fnd::Dictionary* dictionary) { (void)dictionary; }
    /// A new mutable dictionary; the base's is empty.
    virtual fnd::Ref<fnd::Dictionary> dictionaryRepresentation() const { return fnd::Dictionary::createMutable(); }
    /// The description of dictionaryRepresentation().
    fnd::String description() const override { return dictionaryRepresentation()->description(); }

    /// A new T populated from the dictionary; null when its init fails.
    template<class T>
    static fnd::Ref<T> objectWithDictionary(const fnd::Dictionary* dictionary)
    {
        fnd::Ref<T> object = fnd::make<T>();
        return object->initWithDictionary(dictionary) ? object : nullptr;
    }
    /// One T per dictionary element, in order, skipping elements that are not
    /// dictionaries or whose init fails; null for a null array.
    template<class T>
    static fnd::Ref<fnd::Array> objectsWithDictionaries(const fnd::Array* dictionaries)
    {
        if (!dictionaries)
            return nullptr;
        fnd::Ref<fnd::Array> objects = fnd::Array::createMutable(dictionaries->count());
        for (const fnd::Value& element : *dictionaries) {
            fnd::Ref<fnd::Dictionary> dictionary = element.asDictionary();
            if (!dictionary)
                continue;
            if (fnd::Ref<T> object = objectWithDictionary<T>(dictionary.get()))
                objects->addObject(fnd::Value(fnd::Ref<fnd::Object>(object)));
        }
        return objects;
    }
    /// The same keys, each value a T made from the value dictionary (other
    /// values skipped); null for a null or empty dictionary.
    template<class T>
    static fnd::Ref<fnd::Dictionary> objectsWithDictionary(const fnd::Dictionary* dictionaries)
    {
        if (!dictionaries || dictionaries->isEmpty())
            return nullptr;
        fnd::Ref<fnd::Dictionary> objects = fnd::Dictionary::createMutable(dictionaries->count());
        for (const auto& entry : *dictionaries) {
            fnd::Ref<fnd::Dictionary> dictionary = entry.value.asDictionary();
            if (!dictionary)
                continue;
            if (fnd::Ref<T> object = objectWithDictionary<T>(dictionary.get()))
                objects->setObject(fnd::Value(fnd::Ref<fnd::Object>(object)), entry.key);
        }
        return objects;
    }

    ISDataBearingObject() = default;
};
