// libOstrite.so is assembled from the object libraries of its folders. Its
// initialiser starts the engine when the library is loaded; the dynamic
// loader runs it after Corwick's, since this library links Corwick.

#include "ostrite/core/facade/Ostrite.hpp"

namespace {

__attribute__((constructor)) void ostriteLibraryInit() { OstriteInit(); }

} // namespace
