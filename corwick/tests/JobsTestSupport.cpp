#include "JobsTestSupport.hpp"

#include "fnd/ClassInfo.hpp"

namespace jobtest {
FND_DEFINE_CLASS(RecordingWorker)
}
