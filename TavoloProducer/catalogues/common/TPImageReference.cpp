/*
 * Holds just a path until image() is first called; call_once then keeps what the load gave, so a
 * null result is not retried.
 */
#include "TavoloProducer/catalogues/common/TPImageReference.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(TPImageReference)

fnd::Ref<TPImageReference> TPImageReference::create(const fnd::String& path)
{
    return fnd::Ref<TPImageReference>::adopt(new TPImageReference(path));
}

fnd::Ref<appkit::Image> TPImageReference::image() const
{
    std::call_once(read_, [this] { image_ = appkit::Image::initWithContentsOfFile(path_.utf8()); });
    return image_;
}
