// libOstrite.so is assembled from the object libraries of its folders. Its
// initialiser installs the render session's message registration and starts
// the engine when the library is loaded; the dynamic loader runs it after
// Corwick's, since this library links Corwick.

#include "ostrite/core/engine/DGEngineRegistrations.hpp"
#include "ostrite/core/facade/Ostrite.hpp"
#include "ostrite/pipeline/session/DGSession.hpp"

namespace {

// The facade sits below the render session, so the session's message
// registration reaches its class initialisation through this hook, installed
// before the engine starts: a host that subscribes to the session's category
// before it makes a session subscribes to the real one.
__attribute__((constructor)) void ostriteLibraryInit()
{
    DGSetSessionMessagesInitializer(&DGSession::initializeMessages);
    OstriteInit();
}

} // namespace
