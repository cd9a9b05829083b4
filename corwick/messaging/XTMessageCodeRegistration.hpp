#pragma once
// The records of the message-code registry: a named category with its number
// and its named tasks (XTMessageCodeCategoryRegistration), and one named task
// (XTMessageCodeTaskRegistration). Category numbers are drawn from one
// process-wide counter starting at 0xA00 and never reused; they stop below
// 0xEFF, where the reserved categories begin. Each category numbers its tasks
// from 0x7FF up to 0xFFF.
// Ownership: a category owns its tasks; a task's parent link does not retain.
// Threads: the number counter is atomic; everything else is confined (the
// registry in XTMessage uses these records under its mutex).

#include "corwick/base/XTObject.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

class XTMessageCodeCategoryRegistration;

class XTMessageCodeTaskRegistration : public XTObject {
    FND_CLASS(XTMessageCodeTaskRegistration, XTObject)
    /// initWithTaskName:taskCode:parentCategory:.
    static fnd::Ref<XTMessageCodeTaskRegistration> create(const fnd::String& taskName,
        uint32_t task, XTMessageCodeCategoryRegistration* parentCategory);

    uint32_t task() const noexcept { return task_; }
    const fnd::String& taskName() const noexcept { return taskName_; }
    XTMessageCodeCategoryRegistration* parentCategory() const noexcept { return parentCategory_; }
    /// (parent's category << 12) | task.
    uint32_t messageCode() const;

protected:
    XTMessageCodeTaskRegistration(
        const fnd::String& taskName, uint32_t task, XTMessageCodeCategoryRegistration* parent)
        : task_(task)
        , taskName_(taskName)
        , parentCategory_(parent)
    {
    }
    ~XTMessageCodeTaskRegistration() override = default;

private:
    friend class XTMessageCodeCategoryRegistration;
    uint32_t task_;
    fnd::String taskName_;
    XTMessageCodeCategoryRegistration* parentCategory_; // not retained: the category owns its tasks
};

class XTMessageCodeCategoryRegistration : public XTObject {
    FND_CLASS(XTMessageCodeCategoryRegistration, XTObject)
    /// initWithCategoryName: takes the next category number; null when the
    /// numbers are used up.
    static fnd::Ref<XTMessageCodeCategoryRegistration> create(const fnd::String& categoryName);

    /// Draws the next process-wide category number; 0 when none is left.
    static uint32_t nextCategory();
    /// Answers the next task number and advances; 0 when none is left.
    uint32_t nextTask();
    /// The task of that name, made when unknown; null when no task number is left.
    fnd::Ref<XTMessageCodeTaskRegistration> createTaskForName(const fnd::String& name);
    fnd::Ref<XTMessageCodeTaskRegistration> taskForName(const fnd::String& name) const;
    /// The name of the first task with that number; nil when none.
    std::optional<fnd::String> taskNameForID(uint32_t task) const;
    void removeTaskForName(const fnd::String& name);
    /// Removes the first task found with that number.
    void removeTask(uint32_t task);

    uint32_t category() const noexcept { return category_; }
    const fnd::String& categoryName() const noexcept { return categoryName_; }

protected:
    XTMessageCodeCategoryRegistration(const fnd::String& categoryName, uint32_t category)
        : category_(category)
        , categoryName_(categoryName)
    {
    }
    ~XTMessageCodeCategoryRegistration() override;

private:
    uint32_t category_;
    uint32_t nextTask_ = 0x7FF;
    fnd::String categoryName_;
    std::vector<fnd::Ref<XTMessageCodeTaskRegistration>> tasks_; // in registration order
    std::unordered_map<fnd::String, XTMessageCodeTaskRegistration*> tasksByName_;
};
