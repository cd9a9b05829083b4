/*
 * Copies and combines floats through a strided view, writing straight into the viewed storage.
 * Loops run to this view's count, so the operand needs at least that many elements. The two spans
 * may differ, as each side indexes with its own.
 */
#include "ostrite/Source/Vl/SubVecf.hpp"

#include "ostrite/Source/Vl/Vecf.hpp"

SubVecf::SubVecf(const Vecf& v)
    : count_(v.Elts())
    , span_(1)
    , data_(const_cast<float*>(v.Data()))
{
}

// Written out because a defaulted assignment would repoint the view instead of copying the
// elements.
SubVecf& SubVecf::operator=(const SubVecf& v)
{
    for (int k = 0; k < count_; k++)
        (*this)[k] = v[k];
    return *this;
}

SubVecf& SubVecf::operator=(const Vecf& v)
{
    for (int k = 0; k < count_; k++)
        (*this)[k] = v[k];
    return *this;
}

SubVecf& SubVecf::operator+=(const SubVecf& v)
{
    for (int k = 0; k < count_; k++)
        (*this)[k] += v[k];
    return *this;
}

SubVecf& SubVecf::operator-=(const SubVecf& v)
{
    for (int k = 0; k < count_; k++)
        (*this)[k] -= v[k];
    return *this;
}

SubVecf& SubVecf::operator*=(const SubVecf& v)
{
    for (int k = 0; k < count_; k++)
        (*this)[k] *= v[k];
    return *this;
}

SubVecf& SubVecf::operator/=(const SubVecf& v)
{
    for (int k = 0; k < count_; k++)
        (*this)[k] /= v[k];
    return *this;
}

SubVecf& SubVecf::operator*=(float k)
{
    for (int i = 0; i < count_; i++)
        (*this)[i] *= k;
    return *this;
}

SubVecf& SubVecf::operator/=(float k)
{
    for (int i = 0; i < count_; i++)
        (*this)[i] /= k;
    return *this;
}
