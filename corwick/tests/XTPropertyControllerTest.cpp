// The property controller: which changes send a message through the hub,
// and what each message carries.

#include "MessagingTestSupport.hpp"
#include "corwick/threads/XTPropertyController.hpp"
#include "corwick/threads/XTThread.hpp"

#include <gtest/gtest.h>

namespace {

using msgtest::Collector;
using msgtest::eventuallyPumping;

class XTPropertyControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        category_ = XTPropertyController::changeCategory();
        task_ = XTPropertyController::changeTask();
        ASSERT_NE(category_, 0u);
        thread_ = msgtest::startedThread("Property Listener");
        collector_ = Collector::create();
        thread_->addSubscriber(collector_, Collector::selector(), category_, task_);
        ASSERT_TRUE(eventuallyPumping([&] { return msgtest::routedTo(category_, task_) == 1; }));
        controller_ = XTPropertyController::create();
        controller_->setCollectionName("Prefs");
    }
    void TearDown() override { msgtest::finishThread(thread_); }

    /// The payload of the n-th change message (0-based), waiting for it.
    fnd::Ref<fnd::Dictionary> note(size_t n)
    {
        EXPECT_TRUE(collector_->waitForCount(n + 1));
        auto m = collector_->at(n);
        return m ? m->payload() : fnd::Dictionary::create();
    }
    static fnd::Value at(const fnd::Ref<fnd::Dictionary>& d, std::string_view key) { return d->objectForKey(fnd::Value(key)); }

    uint32_t category_ = 0, task_ = 0;
    fnd::Ref<XTThread> thread_;
    fnd::Ref<Collector> collector_;
    fnd::Ref<XTPropertyController> controller_;
};

TEST_F(XTPropertyControllerTest, RegistersItsCodeByName)
{
    EXPECT_EQ(XTMessage::messageCategoryForName(fnd::String(XTPropertyControllerCategoryName)), category_);
    EXPECT_EQ(XTMessage::messageTaskForName(fnd::String(XTPropertyControllerPropertyChangedTaskName), category_), task_);
    EXPECT_EQ(XTPropertyControllerCollectionName, "XTPropertyCoontrollerCollectionName");
}

TEST_F(XTPropertyControllerTest, ChangesAndTheirMessages)
{
    const fnd::String first("blue");
    controller_->setValue(fnd::Value(first), "colour");
    auto n0 = note(0);
    EXPECT_EQ(at(n0, XTPropertyControllerCollectionName).asString(), "Prefs");
    EXPECT_EQ(at(n0, XTPropertyControllerPropertyKey).asString(), "colour");
    EXPECT_EQ(at(n0, XTPropertyControllerValueKey).asString(), "blue");
    EXPECT_FALSE(n0->containsKey(fnd::Value(XTPropertyControllerOldValueKey))); // a first value has no old value
    EXPECT_EQ(controller_->valueForKey("colour").asString(), "blue");

    // The very object already stored: no message. An equal but different
    // object: a message with the old value.
    controller_->setValue(fnd::Value(first), "colour");
    const fnd::String equal(std::string("bl") + "ue");
    ASSERT_FALSE(fnd::Value(equal).isIdenticalTo(fnd::Value(first)));
    controller_->setValue(fnd::Value(equal), "colour");
    auto n1 = note(1);
    EXPECT_EQ(at(n1, XTPropertyControllerValueKey).asString(), "blue");
    EXPECT_EQ(at(n1, XTPropertyControllerOldValueKey).asString(), "blue");

    // nil removes the key and tells the old value.
    controller_->setValue(fnd::Value(), "colour");
    auto n2 = note(2);
    EXPECT_FALSE(n2->containsKey(fnd::Value(XTPropertyControllerValueKey)));
    EXPECT_EQ(at(n2, XTPropertyControllerOldValueKey).asString(), "blue");
    EXPECT_TRUE(controller_->valueForKey("colour").isNil());

    // setNilValueForKey on a key that held a value: neither value in the message.
    controller_->setValue(fnd::Value(3), "size");
    EXPECT_EQ(at(note(3), XTPropertyControllerValueKey).intValue(), 3);
    controller_->setNilValueForKey("size");
    auto n4 = note(4);
    EXPECT_EQ(at(n4, XTPropertyControllerPropertyKey).asString(), "size");
    EXPECT_FALSE(n4->containsKey(fnd::Value(XTPropertyControllerValueKey)));
    EXPECT_FALSE(n4->containsKey(fnd::Value(XTPropertyControllerOldValueKey)));
    EXPECT_TRUE(controller_->valueForKey("size").isNil());
    EXPECT_TRUE(controller_->valueForUndefinedKey("anything").isNil());

    EXPECT_FALSE(eventuallyPumping([&] { return collector_->count() > 5; }, 0.2));
    EXPECT_EQ(collector_->count(), 5u);
}

} // namespace
