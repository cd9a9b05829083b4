// The automatic-values calculator base: its lock, finished flag, delegate
// and values.

#include "ostrite/pipeline/operations/DGAutoValuesCalculator.hpp"

#include "fnd/ClassInfo.hpp"

#include <utility>

// Keeps the delegate, the finished flag and the values behind stateLock_, so they can be read
// while another thread holds the separate calculation lock. The base calculation stores no values
// and leaves the finished flag alone.
FND_DEFINE_CLASS(DGAutoValuesCalculator)

fnd::Ref<DGAutoValuesCalculator> DGAutoValuesCalculator::create()
{
    return fnd::make<DGAutoValuesCalculator>();
}

fnd::Object* DGAutoValuesCalculator::delegate() const
{
    std::lock_guard guard(stateLock_);
    return delegate_;
}

void DGAutoValuesCalculator::setDelegate(fnd::Object* delegate)
{
    std::lock_guard guard(stateLock_);
    delegate_ = delegate;
}

bool DGAutoValuesCalculator::isFinished() const
{
    std::lock_guard guard(stateLock_);
    return finished_;
}

void DGAutoValuesCalculator::setFinished(bool finished)
{
    std::lock_guard guard(stateLock_);
    finished_ = finished;
}

fnd::Ref<fnd::Dictionary> DGAutoValuesCalculator::values() const
{
    std::lock_guard guard(stateLock_);
    return values_;
}

void DGAutoValuesCalculator::setValues(fnd::Ref<fnd::Dictionary> values)
{
    // The old dictionary is moved into this outer variable and let go after the guard's scope
    // ends, so freeing it never runs other code under stateLock_.
    fnd::Ref<fnd::Dictionary> previous;
    {
        std::lock_guard guard(stateLock_);
        previous = std::exchange(values_, std::move(values));
    }
}

void DGAutoValuesCalculator::calculateValuesForOperation(
    DGOperation&, DGImage*, const fnd::Dictionary*)
{
}
