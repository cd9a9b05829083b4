/*
 * Registers the session's message category and task once per process and passes requests for the
 * shared session on to DGOpenGLSession.
 */
#include "ostrite/pipeline/session/DGSession.hpp"

#include "corwick/messaging/XTMessage.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/pipeline/session/DGOpenGLSession.hpp"

#include <mutex>

FND_DEFINE_CLASS(DGSession)

uint32_t kDGSessionCategory = 0;
uint32_t kDGSessionThumbnailTask = 0;

void DGSession::initializeMessages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The category goes first because the task is registered under its number; both stay 0
        // until this has run.
        kDGSessionCategory = XTMessage::registerMessageCategoryForName(fnd::String("OstriteSessionCategoryName"));
        kDGSessionThumbnailTask = XTMessage::registerMessageTaskForName(
            fnd::String("OstriteSessionThumbnailTaskName"), kDGSessionCategory);
    });
}

DGSession& DGSession::sharedInstance() { return DGOpenGLSession::sharedInstance(); }

fnd::Ref<DGSession> DGSession::createPlain() { return fnd::Ref<DGSession>::adopt(new DGSession()); }
