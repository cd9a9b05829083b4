#pragma once
// Whether the face manager's kit lock is held, asked from another thread:
// the lock is recursive, so the thread that holds it could take it again and
// cannot tell. The test hosts record it with each call.
// Threads: starts one short-lived thread per call and waits for it.

#include "facerecognition/FaceRecognitionManager.hpp"

#include <future>

namespace frmtest {

inline bool kitLockHeld(FaceRecognitionManager& manager)
{
    return std::async(std::launch::async, [&manager] {
        if (!manager.kitLock().tryLock())
            return true;
        manager.kitLock().unlock();
        return false;
    }).get();
}

} // namespace frmtest
