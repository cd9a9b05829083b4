// The engine library as a host loads it: loading it registers the render
// session's message category and task before any session exists.

#include "corwick/messaging/XTMessage.hpp"
#include "ostrite/core/facade/Ostrite.hpp"
#include "ostrite/pipeline/session/DGSession.hpp"

#include <gtest/gtest.h>

TEST(OstriteLibrary, LoadingRegistersTheSessionCategoryBeforeAnySession)
{
    ASSERT_NE(Ostrite::sharedInstance(), nullptr);
    const uint32_t category = XTMessage::messageCategoryForName("OstriteSessionCategoryName");
    EXPECT_NE(category, 0u);
    EXPECT_EQ(kDGSessionCategory, category);
    EXPECT_NE(kDGSessionThumbnailTask, 0u);
    EXPECT_EQ(XTMessage::messageTaskForName("OstriteSessionThumbnailTaskName", category), kDGSessionThumbnailTask);
}
