// Automatic values of an operation: the request, the calculation on the
// render thread, its announcement and the application of its results.

#include "fnd/ClassInfo.hpp"
#include "fnd/RunLoop.hpp"
#include "ostrite/pipeline/operations/DGAutoValuesCalculator.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"

// With this null answer, setInputUseAutoCalculatedValues(true) records the use flag but starts no
// wait.
fnd::Ref<DGAutoValuesCalculator> DGOperation::autoValuesCalculator() { return nullptr; }

void DGOperation::applySettingsFromAutoValuesCalculator(DGAutoValuesCalculator&) { }

// Moves the delegate link from the old calculator to the new one. The old link is cut only while
// it still names this operation, so a calculator that now reports to another object keeps its
// delegate.
void DGOperation::adoptPendingCalculator(fnd::Ref<DGAutoValuesCalculator> calculator)
{
    if (pendingCalculator_ && pendingCalculator_->delegate() == this)
        pendingCalculator_->setDelegate(nullptr);
    pendingCalculator_ = std::move(calculator);
    if (pendingCalculator_)
        pendingCalculator_->setDelegate(this);
}

void DGOperation::setInputUseAutoCalculatedValues(bool use)
{
    if (!use) {
        inputUseAutoCalculatedValues_ = false;
        inputWaitingForAutoValues_ = false;
        return;
    }
    // A repeated request during a wait keeps the calculator already pending instead of replacing
    // it.
    if (inputWaitingForAutoValues_)
        return;
    fnd::Ref<DGAutoValuesCalculator> calculator = autoValuesCalculator();
    inputUseAutoCalculatedValues_ = true;
    // Without a calculator there is nothing to wait for.
    if (!calculator)
        return;
    adoptPendingCalculator(std::move(calculator));
    inputWaitingForAutoValues_ = true;
}

// Asking also acts: if the calculator has finished but its results are not applied yet, they are
// applied here, and the flag is read again afterwards.
bool DGOperation::isWaitingForAutoValuesCalculation()
{
    const bool supports = supportsAutoCalculatedValues();
    if (supports && inputWaitingForAutoValues_ && pendingCalculator_
        && pendingCalculator_->isFinished())
        autoValuesCalculatorDidFinish(pendingCalculator_.get());
    return supports && inputWaitingForAutoValues_;
}

void DGOperation::calculateValuesForImage(DGImage* image, const fnd::Dictionary* options)
{
    // This reference keeps the calculator alive after autoValuesCalculatorDidFinish clears
    // pendingCalculator_.
    fnd::Ref<DGAutoValuesCalculator> calculator = pendingCalculator_;
    if (!calculator)
        return;
    {
        // A second thread with the same calculator waits here, then finds it finished and skips
        // the calculation. The lock is released before results are announced or applied.
        std::lock_guard guard(calculator->calculationLock());
        if (!calculator->isFinished()) {
            calculator->calculateValuesForOperation(*this, image, options);
            calculator->setFinished(true);
        }
    }
    fnd::Object* delegate = calculator->delegate();
    if (delegate && delegate != this) {
        fnd::Value receiver = fnd::Value::retain(delegate);
        fnd::performOnMainThread(
            [receiver, calculator] {
                if (fnd::Object* target = receiver.objectPointer()) {
                    const fnd::Value argument(calculator);
                    target->perform(
                        fnd::Selector("autoValuesCalculatorDidFinish:"), { &argument, 1 });
                }
            },
            false);
    }
    autoValuesCalculatorDidFinish(calculator.get());
}

void DGOperation::autoValuesCalculatorDidFinish(DGAutoValuesCalculator*)
{
    // Applying clears pendingCalculator_, so a later announcement of the same results ends here.
    if (!pendingCalculator_)
        return;
    notifyDescriptionChanged_ = false;
    startInteractiveChange();
    fnd::Ref<DGAutoValuesCalculator> calculator = pendingCalculator_;
    applySettingsFromAutoValuesCalculator(*calculator);
    if (calculator->delegate() == this)
        calculator->setDelegate(nullptr);
    // Cleared before the flag is set, so a waiting query made during setValue cannot start the
    // application again.
    pendingCalculator_ = nullptr;
    setValue(fnd::Value(false), kDGInputWaitingForAutoValuesKey);
    endInteractiveChange();
    notifyDescriptionChanged_ = true;
}
