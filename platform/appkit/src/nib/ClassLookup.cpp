// Class lookup by class and by name for creation (see ClassLookup.hpp).

#include "platform/appkit/src/nib/ClassLookup.hpp"

#include "appkit/ClassPosing.hpp"
#include "appkit/Control.hpp"

namespace appkit::detail {

const fnd::ClassInfo& effectiveClass(const fnd::ClassInfo& cls) { return ClassPosing::effectiveClass(cls); }

const fnd::ClassInfo* effectiveClassNamed(std::string_view name)
{
    return ClassPosing::effectiveClassNamed(name);
}

} // namespace appkit::detail

namespace appkit {

fnd::Ref<fnd::Object> createInstanceOfClass(const fnd::ClassInfo& cls)
{
    return ClassPosing::allocate(cls);
}

} // namespace appkit
