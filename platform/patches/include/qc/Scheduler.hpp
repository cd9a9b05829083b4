#pragma once
// Scheduler: runs render passes of a patch tree in a context.
// A pass:
//  1. takes a new pass number; when the context's frame, bounds or colour
//     space changed since the last pass, tells every enabled patch, depth
//     first in subpatch order, before anything executes;
//  2. evaluates the root with the pass time;
//  3. sweeps: a patch enabled in the last pass and not reached in this one
//     gets disable(), a patch set up here and no longer in the tree gets
//     cleanup() (after disable() when it was enabled).
// Evaluating a patch (at most once per pass; the answer is kept): inputs with
// connections first pull their source when it is a processor not evaluated in
// this pass (a consumer source keeps its last outputs) and copy the value in,
// converted; a patch whose "_enable" reads NO is not reached and answers YES;
// its local time follows its time base; it is set up (a NO skips it for this
// pass) and enabled when it is not; then it executes when it has subpatches,
// is a consumer, has time mode EveryPass, or an input changed,
// setNeedsExecution or setState ran, or it was just enabled. Otherwise its
// outputs stand. What the scheduler keeps of a patch between passes is one
// record, detail::PatchRun (qc/Patch.hpp), reached through detail::runOf.
// Ownership: holds the context and the root, and every patch it has set up
// until their cleanup().
// Threads: confined to the thread that runs passes (holding the OpenGL
// context's lock when there is one). The destructor disables and cleans up
// everything on the calling thread.

#include "fnd/Geometry.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"
#include "qc/Patch.hpp"

#include <cstdint>
#include <vector>

namespace cg {
class ColorSpace;
}

namespace qc {

class Context;
class Patch;

namespace detail {
/// The state of a running pass.
struct Pass {
    uint64_t number = 0;
    const fnd::Value* arguments = nullptr;
    double time = 0;
    std::vector<Patch*> reached;
    std::vector<fnd::Ref<Patch>> setUp; // set up during the pass
};
/// Evaluates `patch` in the running pass of `context` (the rule above).
bool evaluatePatch(Context& context, Patch& patch, double parentTime);
/// What a render of the subpatches of `macro` depends on, as far as the graph
/// tells: every patch below it with its ports' change counts and last pass,
/// every connection and the drawing order. Appended to
/// `out`. False when a patch below may draw or compute something else for
/// the same signature: one whose work may follow the time (a consumer,
/// macro or every-pass processor whose class is not timeIndependent) or one
/// with a pending execution (woken, state changed, just enabled).
bool appendRenderSignature(const Patch& macro, std::vector<uint64_t>& out);
/// What a whole pass from `root` depends on: the signature of
/// appendRenderSignature with the root's own ports and pending work first.
/// False under the same rule.
bool appendFrameSignature(const Patch& root, std::vector<uint64_t>& out);
/// Whether a pass from `root` at `time` would leave what the last pass drew:
/// every patch it reached that follows the time ignores it
/// (isTimeIndependent) or forecasts outputs that keep their values, apart
/// from numbers fed only into the "_time" input of patches timed by it,
/// whose subpatches are then checked at that number. Reads, changes nothing.
bool frameHoldsAtTime(const Context& context, const Patch& root, double time);
/// Counts the enabled patches below `macro` as reached in the running pass,
/// without evaluating them: a render reused from an earlier pass keeps them
/// enabled.
void keepSubpatchesReached(Context& context, Patch& macro);
}

class Scheduler {
public:
    Scheduler(fnd::Ref<Context> context, fnd::Ref<Patch> root);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    /// Runs one pass at `time` (seconds) with the arguments dictionary; the
    /// root's answer.
    bool runPass(double time, const fnd::Value& arguments = {});
    /// Disables and cleans up every patch (as the destructor does).
    void stop();

    Context& context() const noexcept { return *context_; }
    Patch& rootPatch() const noexcept { return *root_; }
    /// Passes run so far.
    uint64_t passCount() const noexcept { return passes_; }

private:
    void deliver(Patch& patch, const char* name);
    void disableIfEnabled(Patch& patch);
    void cleanUpIfSetUpHere(Patch& patch);
    fnd::Ref<Context> context_;
    fnd::Ref<Patch> root_;
    std::vector<fnd::Ref<Patch>> enabled_; // enabled in the last pass
    std::vector<fnd::Ref<Patch>> setUp_; // set up in this context
    uint64_t passes_ = 0;
    bool seen_ = false;
    fnd::Rect lastFrame_, lastBounds_;
    fnd::Ref<cg::ColorSpace> lastSpace_;
};

} // namespace qc
