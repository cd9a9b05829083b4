/*
 * Defines the class info of both workers and enters progressRequest: in ProgressWorker's method
 * table under that selector name.
 */
#include "JobsTestSupport.hpp"

#include "fnd/ClassInfo.hpp"

namespace jobtest {
FND_DEFINE_CLASS(RecordingWorker)

namespace {
void setUpProgressWorker(fnd::ClassBuilder<ProgressWorker>& builder)
{
    builder.method("progressRequest:", &ProgressWorker::progressRequest);
}
} // namespace

FND_DEFINE_CLASS(ProgressWorker, setUpProgressWorker)
}
