// The process-wide registry of named message categories and tasks.

#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTMessageCodeRegistration.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Registered names last as long as the process, so a fixed name could meet an earlier
// registration. The counter is shared by all bases: "Tasks1" may be followed by "Full2".
fnd::String uniqueName(const char* base)
{
    static int counter = 0;
    return fnd::String(std::string(base) + std::to_string(++counter));
}

} // namespace

// Category numbers are process-wide and never reused, so the first numbers are
// checked in a fresh process (the death-test child re-runs only this test).
TEST(XTMessageRegistryDeathTest, NumbersCategoriesFromA00UntilTheReservedRange)
{
    // The threadsafe style starts the program anew for the child, so its registry is empty. It
    // also keeps the used-up range out of the parent, where the other tests still need numbers.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Only the exit status comes back from the child, so each check is folded into ok and turned
    // into 0 or 1 at the end.
    EXPECT_EXIT(
        {
            bool ok = XTMessage::registerMessageCategoryForName("First") == 0xA00
                && XTMessage::registerMessageCategoryForName("Second") == 0xA01
                && XTMessage::registerMessageCategoryForName("First") == 0xA00;
            uint32_t last = 0;
            for (int i = 0; i < 2000; ++i) {
                // First and Second hold 0xA00 and 0xA01, so C0 gets 0xA02 and C1276 gets 0xEFE,
                // the last number. C1277 gets 0 and ends the loop well before 2000.
                uint32_t n = XTMessage::registerMessageCategoryForName(
                    fnd::String("C" + std::to_string(i)));
                if (n == 0)
                    break;
                last = n;
            }
            ok = ok && last == 0xEFE
                && XTMessage::registerMessageCategoryForName("OneTooMany") == 0;
            // Numbers are not reused after an unregistration.
            XTMessage::unregisterMessageCategoryForName("Second");
            ok = ok && XTMessage::registerMessageCategoryForName("Second") == 0;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(XTMessageRegistry, NumbersTasksFrom7FFPerCategory)
{
    uint32_t category = XTMessage::registerMessageCategoryForName(uniqueName("Tasks"));
    ASSERT_GE(category, 0xA00u);
    EXPECT_EQ(XTMessage::registerMessageTaskForName("Load", category), 0x7FFu);
    EXPECT_EQ(XTMessage::registerMessageTaskForName("Save", category), 0x800u);
    // Registering a known name again returns its number and uses up no new one.
    EXPECT_EQ(XTMessage::registerMessageTaskForName("Load", category), 0x7FFu);
    uint32_t other = XTMessage::registerMessageCategoryForName(uniqueName("Tasks"));
    // Holds only while nothing else registers a category between the two calls.
    EXPECT_EQ(other, category + 1);
    EXPECT_EQ(XTMessage::registerMessageTaskForName("Load", other), 0x7FFu);
    // 0x123 lies below 0xA00, so no registration can ever have handed it out.
    EXPECT_EQ(XTMessage::registerMessageTaskForName("Load", 0x123), 0u); // unregistered category
}

TEST(XTMessageRegistry, TaskNumbersStopAtTheFieldWidth)
{
    uint32_t category = XTMessage::registerMessageCategoryForName(uniqueName("Full"));
    uint32_t last = 0;
    for (int i = 0; i < 3000; ++i) {
        // T0 gets 0x7FF and each name the next number, so T2048 gets 0x7FF + 0x800 = 0xFFF, the
        // largest value of the 12-bit task field. T2049 is refused with 0, because one more would
        // spill into the category bits.
        uint32_t task
            = XTMessage::registerMessageTaskForName(fnd::String("T" + std::to_string(i)), category);
        if (task == 0)
            break;
        last = task;
    }
    EXPECT_EQ(last, 0xFFFu);
    EXPECT_EQ(XTMessage::messageTaskForName("T2048", category), 0xFFFu);
    EXPECT_EQ(XTMessage::registerMessageTaskForName("T2049", category), 0u);
}

TEST(XTMessageRegistry, LooksUpAndForgetsNames)
{
    fnd::String name = uniqueName("Lookup");
    EXPECT_EQ(XTMessage::messageCategoryForName(name), 0u);
    // 0x900 is below the first number given out, so it has no name in any run.
    EXPECT_FALSE(XTMessage::messageCategoryNameForID(0x900));
    uint32_t category = XTMessage::registerMessageCategoryForName(name);
    uint32_t task = XTMessage::registerMessageTaskForName("Ping", category);
    uint32_t pong = XTMessage::registerMessageTaskForName("Pong", category);
    EXPECT_EQ(XTMessage::messageCategoryForName(name), category);
    EXPECT_EQ(XTMessage::messageTaskForName("Ping", category), task);
    EXPECT_EQ(XTMessage::messageTaskForName("Nope", category), 0u);
    EXPECT_EQ(XTMessage::messageTaskForName("Ping", 0x901), 0u);
    EXPECT_EQ(*XTMessage::messageCategoryNameForID(category), name);
    EXPECT_EQ(*XTMessage::messageTaskNameForID(task, category), "Ping");
    EXPECT_FALSE(XTMessage::messageTaskNameForID(0x123, category));

    XTMessage::unregisterMessageTaskForName("Ping", category);
    EXPECT_EQ(XTMessage::messageTaskForName("Ping", category), 0u);
    // Tasks can be removed by number as well as by name; afterwards neither lookup finds them.
    XTMessage::unregisterMessageTask(pong, category);
    EXPECT_FALSE(XTMessage::messageTaskNameForID(pong, category));
    // A task registered again takes a new number.
    EXPECT_EQ(XTMessage::registerMessageTaskForName("Ping", category), pong + 1);

    XTMessage::unregisterMessageCategory(category);
    EXPECT_EQ(XTMessage::messageCategoryForName(name), 0u);
    EXPECT_FALSE(XTMessage::messageCategoryNameForID(category));
    uint32_t again = XTMessage::registerMessageCategoryForName(name);
    // Categories follow the same rule: the name is free again, its old number is not.
    EXPECT_GT(again, category);
}

TEST(XTMessageRegistry, DescribesCodesWithNamesOrNumbers)
{
    // The low 12 bits are T and the next 12 are C. In the top byte, 0x13 is binary 0001 0011: the
    // low three bits give P 3, the next bit R 0 and the one above S 1.
    EXPECT_EQ(describeMsgCode(0x13001005), "S:1, R:0, P:3, C:1, T:5");
    // Here the top byte 0x0F sets P to 7 and R to 1, and 0xFD2 is 4050 in decimal.
    EXPECT_EQ(describeMsgCode(0x0F009FD2), "S:0, R:1, P:7, C:9, T:4050");
    fnd::String name = uniqueName("Described");
    uint32_t category = XTMessage::registerMessageCategoryForName(name);
    uint32_t task = XTMessage::registerMessageTaskForName("Go", category);
    uint32_t code = (category << 12) | task | (2u << 24);
    EXPECT_EQ(describeMsgCode(code).str(), "S:0, R:0, P:2, C:" + name.str() + ", T:Go");
    // Each part falls back to its number separately: 5 is below 0x7FF and so never a registered
    // task, while the category still shows its name.
    EXPECT_EQ(
        describeMsgCode((category << 12) | 5).str(), "S:0, R:0, P:0, C:" + name.str() + ", T:5");
}

TEST(XTMessageRegistry, ConcurrentRegistrationsAgree)
{
    fnd::String shared = uniqueName("Shared");
    constexpr int kThreads = 4;
    // Sized before the threads start, so each thread writes only its own element and the vectors
    // need no lock.
    std::vector<uint32_t> categories(kThreads);
    std::vector<uint32_t> tasks(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            categories[t] = XTMessage::registerMessageCategoryForName(shared);
            tasks[t] = XTMessage::registerMessageTaskForName("Work", categories[t]);
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 1; t < kThreads; ++t) {
        EXPECT_EQ(categories[t], categories[0]);
        EXPECT_EQ(tasks[t], tasks[0]);
    }
    // Four registrations of "Work" used one number, the first; a race that numbered it twice would
    // show up as differing tasks.
    EXPECT_EQ(tasks[0], 0x7FFu);
}

TEST(XTMessageCodeRegistration, TaskKnowsItsMessageCode)
{
    auto category = XTMessageCodeCategoryRegistration::create(uniqueName("Loose"));
    ASSERT_TRUE(category);
    auto task = category->createTaskForName("Run");
    EXPECT_EQ(task->parentCategory(), category.get());
    EXPECT_EQ(task->messageCode(), (category->category() << 12) | 0x7FFu);
    EXPECT_EQ(category->taskForName("Run").get(), task.get());
    // Removal is by task number. The local reference keeps the task object alive, and its link to
    // the category is cleared so that it does not point to a parent that no longer lists it.
    category->removeTask(0x7FF);
    EXPECT_FALSE(category->taskForName("Run"));
    EXPECT_EQ(task->parentCategory(), nullptr);
}
