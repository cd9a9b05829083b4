// The custom view controller's lazy views.

#include "ostrite/pipeline/operations/DGCustomViewController.hpp"

#include "fnd/ClassInfo.hpp"

// Calls loadView whenever the wanted view is still empty; if loading sets none, the caller gets
// null.
FND_DEFINE_CLASS(DGCustomViewController)

fnd::Object* DGCustomViewController::view()
{
    if (!view_)
        loadView();
    return view_.get();
}

fnd::Object* DGCustomViewController::hudView()
{
    if (!hudView_)
        loadView();
    return hudView_.get();
}
