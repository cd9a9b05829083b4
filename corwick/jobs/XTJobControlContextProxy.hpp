#pragma once
// XTJobControlContextProxy: the client's handle of a job-control context. It
// carries the context's id, name and description and sends the context's
// requests (pause, resume, cancel, a new limit, item withdrawal) from the
// general thread straight to the job controller's thread.
// Ownership: retains its two strings; holds no reference to the context.
// Threads: the requests may be sent from any thread; the setters are for the
// owner only (confined).

#include "fnd/Array.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstdint>

class XTJobControlContextProxy : public fnd::Object {
    FND_CLASS(XTJobControlContextProxy, fnd::Object)
    /// initWithId:name:description:.
    static fnd::Ref<XTJobControlContextProxy> createWithId(
        uint32_t id, const fnd::String& name, const fnd::String& description);

    uint32_t id() const noexcept { return id_; }
    void setId(uint32_t id) noexcept { id_ = id; }
    fnd::Ref<fnd::Object> idNumber() const;
    const fnd::String& name() const noexcept { return name_; }
    void setName(const fnd::String& name) { name_ = name; }
    /// The context's description text.
    fnd::String description() const override { return description_; }
    void setDescription(const fnd::String& text) { description_ = text; }

    /// 9/4089, 9/4090, 9/4091 with "kXTJC_ContextIDsKey" = [id].
    void pause() const;
    void resume() const;
    void cancel() const;
    /// 9/4095 with "concurrency" and "kXTJC_ContextIDKey".
    void setConcurrency(int64_t limit) const;
    /// 9/4092 with "kXTW_Items" (a mutable array, changed by the context) and
    /// "kXTJC_ContextIDKey".
    void removeItems(const fnd::Ref<fnd::Array>& items) const;

protected:
    XTJobControlContextProxy(uint32_t id, const fnd::String& name, const fnd::String& description)
        : id_(id), name_(name), description_(description)
    {
    }
    ~XTJobControlContextProxy() override = default;

private:
    uint32_t id_;
    fnd::String name_;
    fnd::String description_;
};
