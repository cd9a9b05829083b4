/*
 * Gives names to numbers: a category draws its number from one atomic counter, then hands out task
 * numbers from its own. Inside a category a vector holds the owning references to its tasks, and a
 * map from name to raw pointer serves lookups, so the two change together. A task reaches its
 * category through a plain back pointer, which the category clears when it drops the task or is
 * destroyed.
 */
#include "corwick/messaging/XTMessageCodeRegistration.hpp"

#include "corwick/messaging/XTMessageCode.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <atomic>

FND_DEFINE_CLASS(XTMessageCodeTaskRegistration)
FND_DEFINE_CLASS(XTMessageCodeCategoryRegistration)

namespace {

// Numbers from 0xEFF up are the reserved categories.
constexpr uint32_t kLastRegisteredCategory = kXTCategoryLocalObject - 1;

std::atomic<uint32_t> sNextCategory { kXTCategoryFirstRegistered };

} // namespace

// XTMessageCodeTaskRegistration

fnd::Ref<XTMessageCodeTaskRegistration> XTMessageCodeTaskRegistration::create(
    const fnd::String& taskName, uint32_t task, XTMessageCodeCategoryRegistration* parentCategory)
{
    return fnd::Ref<XTMessageCodeTaskRegistration>::adopt(
        new XTMessageCodeTaskRegistration(taskName, task, parentCategory));
}

uint32_t XTMessageCodeTaskRegistration::messageCode() const
{
    // Without a parent only the task field is filled. Task 0x7FF in category 0xA00 gives 0xA007FF.
    uint32_t category = parentCategory_ ? parentCategory_->category() : 0;
    return (category << 12) | task_;
}

// XTMessageCodeCategoryRegistration

fnd::Ref<XTMessageCodeCategoryRegistration> XTMessageCodeCategoryRegistration::create(
    const fnd::String& categoryName)
{
    uint32_t category = nextCategory();
    if (category == 0)
        return nullptr;
    return fnd::Ref<XTMessageCodeCategoryRegistration>::adopt(
        new XTMessageCodeCategoryRegistration(categoryName, category));
}

XTMessageCodeCategoryRegistration::~XTMessageCodeCategoryRegistration()
{
    // Tasks that outlive their category (someone kept one) lose their parent.
    for (auto& task : tasks_)
        task->parentCategory_ = nullptr;
}

uint32_t XTMessageCodeCategoryRegistration::nextCategory()
{
    uint32_t number = sNextCategory.load(std::memory_order_seq_cst);
    // A failed exchange reloads number with the current counter, so the bound is tested again
    // before each retry. The counter therefore stops one past the last registrable number instead
    // of running on into the reserved ones.
    while (number <= kLastRegisteredCategory) {
        if (sNextCategory.compare_exchange_weak(number, number + 1, std::memory_order_seq_cst))
            return number;
    }
    return 0;
}

uint32_t XTMessageCodeCategoryRegistration::nextTask()
{
    // The last number handed out leaves nextTask_ one past the field's maximum, where it stays, so
    // all later calls answer 0. A larger number would spill into the category bits of messageCode.
    if (nextTask_ > kXTMaxCodeField)
        return 0;
    return nextTask_++;
}

fnd::Ref<XTMessageCodeTaskRegistration> XTMessageCodeCategoryRegistration::createTaskForName(
    const fnd::String& name)
{
    // Looking up first means that registering a name twice gives the same task and uses up no
    // number.
    if (auto existing = taskForName(name))
        return existing;
    uint32_t number = nextTask();
    if (number == 0)
        return nullptr;
    auto task = XTMessageCodeTaskRegistration::create(name, number, this);
    tasks_.push_back(task);
    tasksByName_[name] = task.get();
    return task;
}

fnd::Ref<XTMessageCodeTaskRegistration> XTMessageCodeCategoryRegistration::taskForName(
    const fnd::String& name) const
{
    auto it = tasksByName_.find(name);
    return it == tasksByName_.end() ? nullptr
                                    : fnd::Ref<XTMessageCodeTaskRegistration>::retain(it->second);
}

std::optional<fnd::String> XTMessageCodeCategoryRegistration::taskNameForID(uint32_t task) const
{
    for (const auto& registration : tasks_) {
        if (registration->task() == task)
            return registration->taskName();
    }
    return std::nullopt;
}

void XTMessageCodeCategoryRegistration::removeTaskForName(const fnd::String& name)
{
    auto it = tasksByName_.find(name);
    if (it == tasksByName_.end())
        return;
    XTMessageCodeTaskRegistration* doomed = it->second;
    tasksByName_.erase(it);
    // The parent link is cleared while tasks_ still holds its reference, since the erase below may
    // destroy the task.
    doomed->parentCategory_ = nullptr;
    std::erase_if(tasks_, [doomed](const auto& task) { return task.get() == doomed; });
}

void XTMessageCodeCategoryRegistration::removeTask(uint32_t task)
{
    for (const auto& registration : tasks_) {
        if (registration->task() == task) {
            // The name is copied because the task that holds it may be destroyed by the removal.
            // The return must follow at once, as the erase invalidates this loop's iterators.
            fnd::String name = registration->taskName();
            removeTaskForName(name);
            return;
        }
    }
}
