// The shared numbers: function-local statics, so the first use makes each
// one exactly once even when threads race for it.

#include "helvick/strings/NSNumberAdditions.hpp"

namespace NSNumberAdditions {

const fnd::Ref<fnd::Number>& zero()
{
    static const fnd::Ref<fnd::Number> number = fnd::Number::numberWithInt(0);
    return number;
}

const fnd::Ref<fnd::Number>& one()
{
    static const fnd::Ref<fnd::Number> number = fnd::Number::numberWithInt(1);
    return number;
}

const fnd::Ref<fnd::Number>& two()
{
    static const fnd::Ref<fnd::Number> number = fnd::Number::numberWithInt(2);
    return number;
}

const fnd::Ref<fnd::Number>& three()
{
    static const fnd::Ref<fnd::Number> number = fnd::Number::numberWithInt(3);
    return number;
}

const fnd::Ref<fnd::Number>& no()
{
    static const fnd::Ref<fnd::Number> number = fnd::Number::numberWithBool(false);
    return number;
}

const fnd::Ref<fnd::Number>& yes()
{
    static const fnd::Ref<fnd::Number> number = fnd::Number::numberWithBool(true);
    return number;
}

} // namespace NSNumberAdditions
