#pragma once
// DGCustomViewController: the controller of a custom view that edits some of
// an operation's inputs (those whose "DGAttributeCustomViewIdentifier" names
// it), with a second view for the heads-up display panel. The host makes the
// concrete controllers and their views; the engine only hands them out.
// Without a view layer of its own the engine keeps views as plain objects.
// Ownership: the controller owns its view, its heads-up view and its
// defaults key.
// Threads: confined to the main thread.

#include "fnd/Array.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

class DGCustomViewController : public fnd::Object {
    FND_CLASS(DGCustomViewController, fnd::Object)
    DGCustomViewController() = default;

    /// The controller's view; loadView makes it on first use.
    fnd::Object* view();
    void setView(const fnd::Ref<fnd::Object>& view) { view_ = view; }
    /// Loads the controller's views (its view and the heads-up outlet). Base: nothing.
    virtual void loadView() { }
    /// The heads-up view, loading the views first while the outlet is empty.
    fnd::Object* hudView();
    void setHudView(const fnd::Ref<fnd::Object>& view) { hudView_ = view; }
    /// The items of the panel's action menu. Base: none.
    virtual fnd::Ref<fnd::Array> actionMenuItems() const { return nullptr; }
    const fnd::String& uniqueDefaultsKey() const noexcept { return uniqueDefaultsKey_; }
    void setUniqueDefaultsKey(const fnd::String& key) { uniqueDefaultsKey_ = key; }

protected:
    ~DGCustomViewController() override = default;

private:
    fnd::Ref<fnd::Object> view_;
    fnd::Ref<fnd::Object> hudView_;
    fnd::String uniqueDefaultsKey_;
};
