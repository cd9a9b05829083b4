// Graphics contexts: the per-thread current context and its stack.

#include "appkit/GraphicsContext.hpp"

#include "fnd/ClassInfo.hpp"

#include <vector>

// Keeps a current graphics context for each thread and saves and restores drawing state around it.
// A context pairs a port with a fill pattern the port knows nothing of, so both are pushed and
// popped together. The static save and restore also remember which context was current, while
// FocusScope does the same for the length of a C++ scope without using that stack. Saves and
// restores must be balanced, because they share the port's state stack and the context's pattern
// stack.
FND_DEFINE_CLASS_NAMED(appkit::GraphicsContext, "NSGraphicsContext", nullptr)

namespace appkit {
namespace {

struct ThreadContexts {
    fnd::Ref<GraphicsContext> current;
    std::vector<fnd::Ref<GraphicsContext>> saved;
};

ThreadContexts& threadContexts()
{
    // Being thread_local, the contexts need no lock, and a thread's references are released when
    // it ends.
    thread_local ThreadContexts contexts;
    return contexts;
}

} // namespace

fnd::Ref<GraphicsContext> GraphicsContext::graphicsContextWithGraphicsPort(fnd::Ref<cg::Context> port, bool flipped)
{
    if (!port)
        return nullptr;
    auto context = fnd::Ref<GraphicsContext>::adopt(new GraphicsContext());
    context->port_ = std::move(port);
    context->flipped_ = flipped;
    return context;
}

GraphicsContext* GraphicsContext::currentContext() { return threadContexts().current.get(); }

void GraphicsContext::setCurrentContext(GraphicsContext* context)
{
    // The thread holds its own reference, so the context stays alive while it is current even if
    // the caller lets go of it.
    threadContexts().current = context ? fnd::Ref<GraphicsContext>::retain(context) : nullptr;
}

void GraphicsContext::saveGraphicsStateOfPort()
{
    port_->saveGState();
    savedPatterns_.push_back(pattern_);
}

void GraphicsContext::restoreGraphicsStateOfPort()
{
    port_->restoreGState();
    // With no saved pattern the present one is kept.
    if (savedPatterns_.empty())
        return;
    pattern_ = std::move(savedPatterns_.back());
    savedPatterns_.pop_back();
}

void GraphicsContext::saveGraphicsState()
{
    ThreadContexts& contexts = threadContexts();
    // A null current context is pushed as well, so the matching restore finds its own entry and
    // sets the current context back to null.
    contexts.saved.push_back(contexts.current);
    if (contexts.current)
        contexts.current->saveGraphicsStateOfPort();
}

void GraphicsContext::restoreGraphicsState()
{
    ThreadContexts& contexts = threadContexts();
    if (contexts.saved.empty())
        return;
    // Goes back to the context that was current at the save, whatever was set since, and then pops
    // the state on that same context.
    contexts.current = std::move(contexts.saved.back());
    contexts.saved.pop_back();
    if (contexts.current)
        contexts.current->restoreGraphicsStateOfPort();
}

void GraphicsContext::setImageInterpolation(ImageInterpolation interpolation)
{
    interpolation_ = interpolation;
    switch (interpolation) {
    case NSImageInterpolationNone:
        port_->setInterpolationQuality(cg::kCGInterpolationNone);
        break;
    case NSImageInterpolationLow:
        port_->setInterpolationQuality(cg::kCGInterpolationLow);
        break;
    case NSImageInterpolationHigh:
        port_->setInterpolationQuality(cg::kCGInterpolationHigh);
        break;
    default:
        port_->setInterpolationQuality(cg::kCGInterpolationDefault);
        break;
    }
}

namespace detail {

FocusScope::FocusScope(GraphicsContext* context)
    : previous_(threadContexts().current)
    , context_(context ? fnd::Ref<GraphicsContext>::retain(context) : nullptr)
{
    // The state is saved on the context being entered, not on the one left; a null context simply
    // leaves the thread without a current one for the scope.
    if (context_)
        context_->saveGraphicsStateOfPort();
    threadContexts().current = context_;
}

FocusScope::~FocusScope()
{
    // Runs on the held context_ and not on the current one, which code inside the scope may have
    // changed.
    if (context_)
        context_->restoreGraphicsStateOfPort();
    threadContexts().current = std::move(previous_);
}

} // namespace detail

} // namespace appkit
