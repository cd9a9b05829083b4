#pragma once
// TPMontageLock: holds the montage's recursive lock for a scope, so every
// edit that writes the model is seen whole or not at all by a renderer that
// walks the model under the same lock. No montage: nothing is held.

#include "TavoloCore/Source/Montage/TCMontage.hpp"

class TPMontageLock {
public:
    explicit TPMontageLock(TCMontage* montage) : mMontage(montage)
    {
        if (mMontage)
            mMontage->lock();
    }
    ~TPMontageLock()
    {
        if (mMontage)
            mMontage->unlock();
    }
    TPMontageLock(const TPMontageLock&) = delete;
    TPMontageLock& operator=(const TPMontageLock&) = delete;

private:
    TCMontage* mMontage;
};
