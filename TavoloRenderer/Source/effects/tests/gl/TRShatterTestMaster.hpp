#pragma once
// The shatter tests' master: a texture-buffer provider that keeps one real
// buffer per identifier, as the serial layer does, and counts the buffers it
// makes (one per map drawn for a new identifier) and the ids each request
// asked it to preserve.
// Threads: any; the buffers are made and drawn on the thread rendering the
// composition, the table and the count are read under the mutex.

#include "TavoloRenderer/Source/descriptions/patches/TRTextureBufferProvider.hpp"
#include "fnd/Object.hpp"
#include "qc/TextureBuffer.hpp"

#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace trshattertest {

class ShatterTestMaster : public fnd::Object, public TRTextureBufferProvider {
public:
    fnd::Ref<qc::TextureBuffer> textureBufferForID(
        const fnd::Value& id, const std::vector<fnd::Value>* preserving, TRFloatSize size, qc::Context&) override
    {
        std::lock_guard<std::mutex> guard(mMutex);
        auto& preserved = mPreserved[id.description().str()];
        preserved.clear();
        if (preserving)
            for (const fnd::Value& kept : *preserving)
                preserved.insert(kept.description().str());
        auto& buffer = mBuffers[id.description().str()];
        if (!buffer) {
            buffer = qc::TextureBuffer::create(int(std::ceil(size.width)), int(std::ceil(size.height)));
            ++mMade;
        }
        return buffer;
    }
    fnd::Ref<qc::TextureBuffer> existingTextureBufferForID(const fnd::Value& id) const override
    {
        std::lock_guard<std::mutex> guard(mMutex);
        auto found = mBuffers.find(id.description().str());
        return found == mBuffers.end() ? nullptr : found->second;
    }
    /// Drops the buffer kept under `id` (as the serial layer does with its sublayer).
    void dropBuffer(const fnd::Value& id)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mBuffers.erase(id.description().str());
    }
    void dropAllBuffers()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mBuffers.clear();
    }
    /// The ids (as text) the last request for `id` asked to preserve.
    std::set<std::string> preservedFor(const fnd::Value& id) const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        auto found = mPreserved.find(id.description().str());
        return found == mPreserved.end() ? std::set<std::string>() : found->second;
    }
    int made() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mMade;
    }
    size_t bufferCount() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mBuffers.size();
    }

private:
    mutable std::mutex mMutex;
    std::map<std::string, fnd::Ref<qc::TextureBuffer>> mBuffers;
    std::map<std::string, std::set<std::string>> mPreserved;
    int mMade = 0;
};

} // namespace trshattertest
