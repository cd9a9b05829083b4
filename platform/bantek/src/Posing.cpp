// Posing and method replacement: the kit's names over the application kit's
// class registry and hook slots.

#include "bantek/Posing.hpp"

#include "fnd/Log.hpp"

namespace bantek {

// Passes posing and method replacement on to the application kit, which does the actual work. A
// platform class given by name is looked up in the class registry first, then takes the same route
// as one given directly.
bool proPoseAsClass(const fnd::ClassInfo& poser, const fnd::ClassInfo& platformClass)
{
    return appkit::ClassPosing::poseAs(poser, platformClass);
}

bool proPoseAsClassNamed(const fnd::ClassInfo& poser, std::string_view platformClassName)
{
    const fnd::ClassInfo* platformClass = fnd::ClassRegistry::shared().classNamed(platformClassName);
    // An unknown name is logged and returns false here, before the pointer is dereferenced below.
    if (!platformClass) {
        fnd::log("Bantek: %@ cannot pose as %@: no such class", fnd::String(poser.name()),
            fnd::String(platformClassName));
        return false;
    }
    return proPoseAsClass(poser, *platformClass);
}

appkit::Implementation setImp(
    appkit::Implementation imp, std::string_view selector, std::string_view className, bool classMethod)
{
    return appkit::setImp(std::move(imp), fnd::Selector(selector), className, classMethod);
}

} // namespace bantek
