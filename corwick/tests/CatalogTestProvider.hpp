#pragma once
// An index provider for catalog-file tests. Identifiers are CatalogTestKey
// objects holding a number. With 32-byte entries the key sits at byte 24 of
// the default layout; with 24-byte entries (the geometry of a default file)
// there is no room for it, so the key is the serial number: key n names the
// n-th entry made in the file. Buffers are calloc'd and freed; the count of
// live buffers shows leaks, and the largest buffer asked for shows what a file
// made the catalog allocate. updateEntry can be told to refuse.

#include "corwick/cache/XTIndexProvider.hpp"
#include "fnd/Object.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

class CatalogTestKey : public fnd::Object {
public:
    explicit CatalogTestKey(uint64_t key) : key(key) { }
    static fnd::Ref<fnd::Object> make(uint64_t key) { return fnd::make<CatalogTestKey>(key); }
    const uint64_t key;
};

/// The object newObjectWithData makes: the block's bytes.
class CatalogTestBlob : public fnd::Object {
public:
    explicit CatalogTestBlob(std::string bytes) : bytes(std::move(bytes)) { }
    const std::string bytes;
};

class CatalogTestProvider : public XTIndexProvider {
public:
    static fnd::Ref<CatalogTestProvider> make(uint32_t entrySize = 32, uint32_t version = 7, uint64_t providerKey = 1)
    {
        return fnd::Ref<CatalogTestProvider>::adopt(new CatalogTestProvider(entrySize, version, providerKey));
    }

    uint32_t indexEntrySize() const override { return entrySize_; }
    uint32_t version() const override { return version_; }
    uint32_t dataType() const override { return 3; }
    bool isProviderForKey(const fnd::Ref<fnd::Object>& key) const override
    {
        auto* k = dynamic_cast<CatalogTestKey*>(key.get());
        return k && k->key == providerKey_;
    }

    fnd::Ref<fnd::Object> newSearchIdentifierForCriteria(const fnd::Ref<fnd::Object>& criteria) override
    {
        auto* k = dynamic_cast<CatalogTestKey*>(criteria.get());
        return k ? CatalogTestKey::make(k->key) : nullptr;
    }
    fnd::Ref<fnd::Object> newIdentifierForIndexEntry(const void* entry, uint32_t, uint32_t) override
    {
        return entry ? CatalogTestKey::make(keyOf(entry)) : nullptr;
    }
    XTIndexEntryBuffer newSearchIndexEntryForIdentifier(const fnd::Ref<fnd::Object>& identifier) override
    {
        auto* k = dynamic_cast<CatalogTestKey*>(identifier.get());
        if (!k)
            return nullptr;
        XTIndexEntryBuffer entry(new uint8_t[entrySize_]());
        setKey(entry.get(), k->key);
        return entry;
    }
    fnd::Ref<fnd::Object> newObjectWithData(void* bytes, const void* entry, const fnd::Ref<fnd::Object>&) override
    {
        std::string text(static_cast<const char*>(bytes), indexEntryFunctions()->lengthFn(entry));
        releaseDataPointer(bytes, entry);
        return fnd::make<CatalogTestBlob>(std::move(text));
    }
    bool initializeEntry(void* entry, const fnd::Ref<fnd::Object>& identifier) override
    {
        auto* k = dynamic_cast<CatalogTestKey*>(identifier.get());
        if (!k)
            return false;
        if (entrySize_ >= 32)
            setKey(entry, k->key);
        return true;
    }
    bool updateEntry(void*, const fnd::Ref<fnd::Object>&) override
    {
        ++updates;
        return !refuseUpdates;
    }
    uint32_t dataPointer(void** outBuffer, const void* entry) override
    {
        uint32_t capacity = indexEntryFunctions()->capacityFn(entry);
        if (!outBuffer || capacity == 0)
            return 0;
        for (uint32_t seen = largestBuffer.load(); capacity > seen && !largestBuffer.compare_exchange_weak(seen, capacity);) { }
        *outBuffer = std::calloc(1, capacity);
        if (!*outBuffer)
            return 0;
        ++liveBuffers;
        return capacity;
    }
    bool releaseDataPointer(void* buffer, const void*) override
    {
        if (buffer) {
            std::free(buffer);
            --liveBuffers;
        }
        return true;
    }

    uint64_t keyOf(const void* entry) const
    {
        if (entrySize_ < 32)
            return sXTIndexSerialNumberFN(entry);
        uint64_t key;
        std::memcpy(&key, static_cast<const uint8_t*>(entry) + 24, 8);
        return key;
    }

    std::atomic<int> liveBuffers { 0 };
    std::atomic<uint32_t> largestBuffer { 0 }; // bytes
    std::atomic<int> updates { 0 };
    bool refuseUpdates = false;

private:
    CatalogTestProvider(uint32_t entrySize, uint32_t version, uint64_t providerKey)
        : entrySize_(entrySize), version_(version), providerKey_(providerKey)
    {
        setCompareFunction(entrySize >= 32 ? &compareKeyed : &compareSerial);
    }
    void setKey(void* entry, uint64_t key) const
    {
        if (entrySize_ < 32)
            sXTSetIndexSerialNumberFN(entry, key);
        else
            std::memcpy(static_cast<uint8_t*>(entry) + 24, &key, 8);
    }
    static int compareKeyed(void*, const void* a, const void* b)
    {
        uint64_t x, y;
        std::memcpy(&x, static_cast<const uint8_t*>(a) + 24, 8);
        std::memcpy(&y, static_cast<const uint8_t*>(b) + 24, 8);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    static int compareSerial(void*, const void* a, const void* b)
    {
        uint64_t x = sXTIndexSerialNumberFN(a), y = sXTIndexSerialNumberFN(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }

    uint32_t entrySize_;
    uint32_t version_;
    uint64_t providerKey_;
};
