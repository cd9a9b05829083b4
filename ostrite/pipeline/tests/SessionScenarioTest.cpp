// A headless host edits a photo through the session on the processor path
// (the scenario of fixtures/SessionScenario.hpp).

#include "fixtures/ProcessorSession.hpp"
#include "fixtures/SessionScenario.hpp"

#include <gtest/gtest.h>

namespace {

class SessionScenarioTest : public sessiontest::ProcessorSession { };

TEST_F(SessionScenarioTest, AHeadlessHostEditsAPhotoThroughTheSession)
{
    sessiontest::HeadlessHostScenario scenario(*session_);
    scenario.run();
}

} // namespace
