// The render-command queue's records.

#include "TavoloRenderer/Source/engine/renderer/TRRenderCommandQueue.hpp"

#include "TavoloRenderer/Source/engine/layers/TRLayer.hpp"

// Each operation holds the queue's mutex for its own duration, so what isEmpty or count answers
// may be out of date once it returns; popFront therefore tests and removes under one lock.
void TRRenderCommandQueue::append(TRRenderCommand command)
{
    std::lock_guard<std::mutex> guard(mMutex);
    mCommands.push_back(std::move(command));
}

bool TRRenderCommandQueue::isEmpty() const
{
    std::lock_guard<std::mutex> guard(mMutex);
    return mCommands.empty();
}

size_t TRRenderCommandQueue::count() const
{
    std::lock_guard<std::mutex> guard(mMutex);
    return mCommands.size();
}

bool TRRenderCommandQueue::popFront(TRRenderCommand& out)
{
    std::lock_guard<std::mutex> guard(mMutex);
    if (mCommands.empty())
        return false;
    out = std::move(mCommands.front());
    mCommands.pop_front();
    return true;
}

std::vector<TRRenderCommand> TRRenderCommandQueue::takeAll()
{
    std::vector<TRRenderCommand> all;
    std::lock_guard<std::mutex> guard(mMutex);
    all.reserve(mCommands.size());
    // Records leave in queue order, moved rather than copied; clear then drops the emptied
    // entries.
    for (auto& command : mCommands)
        all.push_back(std::move(command));
    mCommands.clear();
    return all;
}
