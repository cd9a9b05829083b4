#pragma once
// DGAutoValuesCalculator: the calculation of an operation's automatic values
// (auto levels and the like) over the image at the operation's place in the
// chain. An operation that supports automatic values makes one when the user
// asks for them, keeps it pending, and copies its results into its inputs
// once it has finished. This base holds what the operation relies on: the
// lock that lets one thread calculate, the finished flag and the delegate
// told of the finish; concrete calculators override the calculation.
// Values: the dictionary a concrete calculator stores with setValues, keyed
// as it and its operation agree.
// Ownership: the calculator owns its values; the delegate is not retained
// (an operation clears itself as delegate before it goes away).
// Threads: thread-safe; the calculation runs under the calculation lock on
// the render thread that builds the chain; the delegate, the finished flag
// and the values have a lock of their own, so they can be read during a
// calculation.

#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/core/engine/DGLockRanks.hpp"

#include <mutex>

class DGImage;
class DGOperation;

class DGAutoValuesCalculator : public fnd::Object {
    FND_CLASS(DGAutoValuesCalculator, fnd::Object)
    static fnd::Ref<DGAutoValuesCalculator> create();

    /// The object told of the finish (borrowed); null when none.
    fnd::Object* delegate() const;
    void setDelegate(fnd::Object* delegate);
    bool isFinished() const;
    void setFinished(bool finished);
    /// The computed values; null until a calculation stores some.
    fnd::Ref<fnd::Dictionary> values() const;
    void setValues(fnd::Ref<fnd::Dictionary> values);
    /// Held while the calculation runs (and by the operation around it).
    fnd::RankedLock<std::mutex>& calculationLock() const noexcept { return lock_; }
    /// lock and unlock: the calculation lock.
    void lock() const { lock_.lock(); }
    void unlock() const { lock_.unlock(); }

    /// Calculates the values of `operation` over `image` (the image at the
    /// operation's place in the chain). Base: nothing.
    virtual void calculateValuesForOperation(
        DGOperation& operation, DGImage* image, const fnd::Dictionary* options);

    DGAutoValuesCalculator() = default;

protected:
    ~DGAutoValuesCalculator() override = default;

private:
    mutable fnd::RankedLock<std::mutex> lock_ { kDGCalculationLockRank }; // held across the calculation
    mutable std::mutex stateLock_; // guards delegate_, finished_ and values_ (never held across a call)
    fnd::Object* delegate_ = nullptr;
    fnd::Ref<fnd::Dictionary> values_;
    bool finished_ = false;
};
