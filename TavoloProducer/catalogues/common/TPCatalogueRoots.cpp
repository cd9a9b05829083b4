/*
 * Chooses the folders to read; a given but empty list stays empty, without the defaults.
 */
#include "TavoloProducer/catalogues/common/TPCatalogueRoots.hpp"

#include "TavoloCore/Source/Library/TCEffectLibrary.hpp"

namespace tpcatalogue {

std::vector<fnd::String> libraryRoots(const std::optional<std::vector<fnd::String>>& roots)
{
    return roots ? *roots : TCEffectLibrary::libraryFolders();
}

} // namespace tpcatalogue
