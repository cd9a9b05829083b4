// The diagnostic operations: no inputs, a stored form that reads back
// unchanged, their command identifiers, and a render through their filters.

#include "fixtures/EngineFilterStandIn.hpp"
#include "ostrite/core/facade/Ostrite.hpp"
#include "ostrite/pipeline/operations/DGOperationMgr.hpp"
#include "ostrite/pipeline/operations/diagnostics/DGColorSpaceTestOperation.hpp"
#include "ostrite/pipeline/operations/diagnostics/DGExtendedRangeTestOperation.hpp"

#include <gtest/gtest.h>

// Takes the two diagnostic operations through one loop: made by identifier, checked for their
// fixed properties, stored, read back, rendered and copied. The dictionary stored near the start
// is the reference for both the reread operation and the copy.
TEST(TestOperations, EmptyStoredFormsReadBackUnchanged)
{
    opstest::ensureEngineFilterStandIns();
    DGOperationMgr& registry = DGOperationMgr::sharedInstance();
    registry.loadBuiltInOperations();
    struct Case {
        const char* identifier;
        const char* command;
        const char* displayName; // null: the localised class name
        bool maskable;
    };
    for (const Case& c : { Case { "DGColorSpaceTestOperation", "addColorSpaceTestFilter", nullptr, true },
             Case { "DGExtendedRangeTestOperation", "addDGExtendedRangeTestOperation", "Extended Range Test", false } }) {
        SCOPED_TRACE(c.identifier);
        fnd::Ref<DGOperation> op = registry.operationWithIdentifier(c.identifier);
        ASSERT_TRUE(op);
        ASSERT_TRUE(op->isAvailable());
        EXPECT_EQ(op->commandIdentifier(), c.command);
        EXPECT_EQ(op->isMaskable(), c.maskable);
        // Only the extended range row has a fixed name to compare; null skips the check.
        if (c.displayName)
            EXPECT_EQ(op->displayName(), c.displayName);
        // With no inputs there are no defaults to match, so even an untouched operation answers
        // false, while its summary still reads as default settings.
        EXPECT_FALSE(op->isDefault());
        EXPECT_EQ(op->summary(), Ostrite::localizedStringForKey("summaryDefaultSettings"));
        op->setEnabled(true);
        fnd::Ref<fnd::Dictionary> stored = op->settingsDictionary();
        fnd::Ref<fnd::Dictionary> inputs = stored->objectForKey(fnd::Value("inputKeys")).asDictionary();
        // The "inputKeys" dictionary must be written even though it is empty; leaving it out would
        // fail here.
        ASSERT_TRUE(inputs);
        EXPECT_EQ(inputs->count(), 0u);
        fnd::Ref<DGOperation> again = registry.operationWithSettingsDictionary(stored.get());
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->settingsDictionary()->isEqual(*stored));
        fnd::Ref<ci::Image> input = ci::Image::imageWithColor(0.5f, 0.5f, 0.5f, 1);
        EXPECT_TRUE(op->processImage(input, nullptr));
        // The copy is made after the render, so this also shows that rendering left the stored
        // form alone.
        fnd::Ref<DGOperation> copy = op->copyOperation();
        ASSERT_TRUE(copy);
        EXPECT_TRUE(copy->settingsDictionary()->isEqual(*stored));
    }
}
