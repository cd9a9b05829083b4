#pragma once
// XTJCProgressProtocol: the synchronous progress computation the job
// controller calls on its own thread (so an implementation reads only the
// work order's counters and its children and never blocks). XTWorker adopts
// it. Values by format: 0 none (0), 1 and 2 completed jobs, 3 percent
// (0 when the total is 0), 4 remaining (0 when the total is 0); other
// formats 0.

#include <cstdint>

class XTWorkOrder;

class XTJCProgressProtocol {
public:
    virtual float progressForWorkOrder(XTWorkOrder* workOrder, uint32_t progressStringFormat, bool aggregate) = 0;

protected:
    ~XTJCProgressProtocol() = default;
};

namespace xtjc {
/// The own value of a work order's counters by the format table.
float progressValue(uint32_t completed, uint32_t total, uint32_t format);
} // namespace xtjc
