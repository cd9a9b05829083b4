#pragma once
// An observer that tells whether the montage lock was held when a change
// notice came: another thread tries the (recursive) lock at each notice.
// Observers must run without it, so one that waits on a renderer thread
// (which takes that lock) cannot deadlock.

#include "TavoloCore/Source/Montage/TCMontage.hpp"

#include "fnd/KeyValueObserving.hpp"

#include <thread>

struct MontageLockProbe : fnd::Observer {
    explicit MontageLockProbe(TCMontage& observed) : montage(observed) { }

    void observeValueForKeyPath(std::string_view, fnd::Object&, const fnd::Change*, void*) override
    {
        ++notices;
        bool free = false;
        std::thread other([&] {
            free = montage.tryLock();
            if (free)
                montage.unlock();
        });
        other.join();
        underLock += free ? 0 : 1;
    }

    TCMontage& montage;
    int notices = 0;
    int underLock = 0;
};
