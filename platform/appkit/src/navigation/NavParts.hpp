#pragma once
// Helpers of the navigation sources: action methods registered by selector,
// and parts made of the class their nib names.

#include "appkit/ClassPosing.hpp"
#include "appkit/NibClasses.hpp"
#include "fnd/ClassInfo.hpp"

#include <span>
#include <string_view>

namespace appkit::navparts {

/// Registers `selector` as an action method (one sender argument) of T.
template<class T>
void actionMethod(fnd::ClassBuilder<T>& c, std::string_view selector, void (T::*method)(fnd::Object*))
{
    c.method(selector, [method](T& self, std::span<const fnd::Value> args) {
        fnd::Ref<fnd::Object> sender = args.empty() ? nullptr : args[0].object();
        (self.*method)(sender.get());
        return fnd::Value();
    });
}

/// The part `id` of the nib, of the class the nib names (at least T), made with initWithFrame.
template<class T>
fnd::Ref<T> makePart(const NibPartClasses& nib, std::string_view id, const fnd::Rect& frame)
{
    auto part = fnd::dynamicRefCast<T>(ClassPosing::allocate(nib.classFor(id, T::staticClass())));
    if (part && !part->initWithFrame(frame))
        return nullptr;
    return part;
}

} // namespace appkit::navparts
