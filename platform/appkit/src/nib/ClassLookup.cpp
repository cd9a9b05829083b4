// Class lookup by class and by name for creation (see ClassLookup.hpp).

#include "platform/appkit/src/nib/ClassLookup.hpp"

#include "appkit/Control.hpp"

namespace appkit::detail {

const fnd::ClassInfo& effectiveClass(const fnd::ClassInfo& cls) { return cls; }

const fnd::ClassInfo* effectiveClassNamed(std::string_view name)
{
    const fnd::ClassInfo* cls = fnd::ClassRegistry::shared().classNamed(name);
    return cls ? &effectiveClass(*cls) : nullptr;
}

} // namespace appkit::detail

namespace appkit {

fnd::Ref<fnd::Object> createInstanceOfClass(const fnd::ClassInfo& cls)
{
    return detail::effectiveClass(cls).createInstance();
}

} // namespace appkit
