// A bundle's image resources as images.

#include "appkit/Image.hpp"
#include "appkit/ResourceBundle.hpp"

namespace appkit {

fnd::Ref<Image> ResourceBundle::imageForResource(const fnd::String& name) const
{
    const fnd::String path = pathForImageResource(name);
    return path.isEmpty() ? nullptr : Image::initWithContentsOfFile(path.utf8());
}

} // namespace appkit
