#pragma once
// XTCacheFileMemory: a cache memory whose data lives in a file and is held in
// a heap buffer only while focused. loadData reads the file into a buffer;
// unloadDataForPage writes a modified page's data back and clears the page's
// modified flag only once the whole data is written (a failed write keeps the
// buffer, the flag and records the error), then frees the buffer unless the
// page is pinned. Stream operations go to the file.
// Ownership: the memory owns its file stream and its buffer.
// Threads: as XTCacheMemory (the focus serialises use of the buffer and file).

#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/files/XTFile.hpp"
#include "corwick/files/XTFileIOStream.hpp"

class XTCacheFileMemory : public XTCacheMemory {
    FND_CLASS(XTCacheFileMemory, XTCacheMemory)
    /// initWithFile:capacity: a null file gives a memory without a file.
    static fnd::Ref<XTCacheFileMemory> createWithFile(const fnd::Ref<XTFile>& file, uint32_t capacity);

    const fnd::Ref<XTFileIOStream>& fileStream() const noexcept { return file_; }

    void loadData() override;
    void loadDataForUpdate() override;
    void unloadDataForPage(XTCachePage* page) override;

    /// Focus without loading.
    void lockFocusNoLoad();
    void lockFocusNoLoadForUpdate();
    bool tryLockFocusNoLoad();
    /// Frees the buffer without writing and releases the focus.
    void unlockFocusNoUnloadIsModified(bool modified);
    void unlockIsModified(bool modified) { unlockFocusNoUnloadIsModified(modified); }
    void lock() override { lockFocusNoLoad(); }
    void lockForUpdate() override { lockFocusNoLoadForUpdate(); }
    void unlock() override { unlockFocusNoUnloadIsModified(false); }

    bool openStream() override;
    void closeStream() override;
    fnd::Ref<fnd::Error> getStreamError() override;
    int64_t streamPosition() override;
    bool rewindStream() override;
    bool rewindStream(int64_t distance) override;
    bool advanceStream() override;
    bool advanceStream(int64_t distance, int64_t* distanceMoved) override;
    bool readStream(void* destination, uint32_t length, uint32_t* read) override;
    bool writeStream(const void* source, uint32_t length, uint32_t* written) override;
    bool truncateLength(int64_t length) override;
    /// Reserves the length in the file; ends with the buffer freed and the
    /// focus released. Answers the file's result.
    bool reserveLength(int64_t length) override;

    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    XTCacheFileMemory() = default;
    ~XTCacheFileMemory() override;
    virtual bool initWithFile(const fnd::Ref<XTFile>& file, uint32_t capacity);

private:
    void freeBuffer();

    fnd::Ref<XTFileIOStream> file_;
};
