// ImagePortIsInUse: whether an image port's picture reaches an enabled consumer.

#include "TavoloRenderer/Source/engine/images/providers/TRQCSlideImageProvider.hpp"

#include "qc/Patch.hpp"
#include "qc/Port.hpp"

namespace {

// Patch graphs are acyclic; the bound only guards against a malformed one.
constexpr int kTRMaxPortDepth = 64;

// Follows each connection leaving the port inside the parent patch. A connection leads to a
// consumer when it reaches an enabled patch without subpatches; through other patches the search
// goes on from their own output. The first consumer found ends it.
bool trPortIsInUse(qc::Port* port, int depth)
{
    if (!port || depth > kTRMaxPortDepth)
        return false;
    // A published port is wired one level further out, so the search starts from its outermost
    // proxy.
    while (port->proxyPort())
        port = port->proxyPort();
    qc::Patch* node = port->node();
    qc::Patch* parent = node ? node->parentPatch() : nullptr;
    if (!parent)
        return false;
    for (const fnd::Ref<qc::Connection>& connection : parent->connections()) {
        if (connection->sourcePort() != port)
            continue;
        qc::Port* destination = connection->destinationPort();
        bool counts = destination != nullptr;
        while (counts) {
            qc::Patch* n = destination->node();
            if (!n) {
                counts = false;
                break;
            }
            if (qc::Port* enable = n->portForKey("_enable")) {
                qc::Port* driver = enable->connectedPort();
                // Both the port's own value and the value of a port driving it must be on.
                if (!enable->booleanValue() || (driver && !driver->booleanValue())) {
                    counts = false;
                    break;
                }
                if (n->subpatches().empty())
                    return true;
            } else if (qc::Port* render = n->portForKey("inputRender")) {
                // A patch with "inputRender" counts only while rendering is on and its own image
                // is in use.
                if (!render->booleanValue() || !trPortIsInUse(n->portForKey("outputImage"), depth + 1)) {
                    counts = false;
                    break;
                }
            }
            // Steps into the patch behind a published input, where the same checks apply again; a
            // port without an inner one ends the descent.
            qc::Port* inner = destination->originalPort();
            if (!inner)
                break;
            destination = inner;
        }
        if (!counts)
            continue;
        qc::Patch* n = destination->node();
        qc::Port* next = n->portForKey("outputImage");
        if (!next)
            next = n->portForKey("output");
        // No consumer yet, but the patch may pass the picture on, so its output is searched in
        // turn.
        if (next && !next->isInput() && trPortIsInUse(next, depth + 1))
            return true;
    }
    return false;
}

} // namespace

bool ImagePortIsInUse(qc::Port* port) { return trPortIsInUse(port, 0); }
