// The controller's class record: the outlets the "KMTaskView" nib connects,
// its two actions, the reply selector of the list request, the hideQueued property controls bind to, and the
// XTLoadable protocol the plug-in loader looks for.
#include "taskview/KMTaskViewController.hpp"

#include "fnd/ClassInfo.hpp"

struct KMTaskViewControllerOutlets {
    using Self = KMTaskViewController;
    template<class T>
    static void outlet(fnd::ClassBuilder<Self>& c, const char* key, fnd::Ref<T> Self::*field)
    {
        c.property(key, fnd::Property {
            [field](const fnd::Object& o) { return fnd::Value(static_cast<const Self&>(o).*field); },
            [field](fnd::Object& o, const fnd::Value& v) { static_cast<Self&>(o).*field = v.as<T>(); } });
    }
    static void setUp(fnd::ClassBuilder<Self>& c)
    {
        c.protocol("XTLoadable");
        outlet(c, "_view", &Self::view_);
        outlet(c, "_pauseResumeButton", &Self::pauseResumeButton_);
        outlet(c, "_cancelButton", &Self::cancelButton_);
        c.method("pauseResumeTask:", [](Self& s, std::span<const fnd::Value> args) {
            fnd::Ref<fnd::Object> sender = args.empty() ? nullptr : args[0].as<fnd::Object>();
            s.pauseResumeTask(sender.get());
            return fnd::Value();
        });
        c.method("cancelTask:", [](Self& s, std::span<const fnd::Value> args) {
            fnd::Ref<fnd::Object> sender = args.empty() ? nullptr : args[0].as<fnd::Object>();
            s.cancelTask(sender.get());
            return fnd::Value();
        });
        // The job controller's list comes back as a reply to this selector.
        c.method("addTasks:", &Self::addTasks);
        c.property("hideQueued", fnd::Property {
            [](const fnd::Object& o) { return fnd::Value(static_cast<const Self&>(o).hideQueued()); },
            [](fnd::Object& o, const fnd::Value& v) { static_cast<Self&>(o).setHideQueued(v.boolValue()); } });
    }
};

APPKIT_DEFINE_CLASS(KMTaskViewController, "KMTaskViewController", KMTaskViewControllerOutlets::setUp)
