// The scheduler: passes, evaluation at most once per pass, the sweep.

#include "qc/Scheduler.hpp"

#include "cg/ColorSpace.hpp"
#include "qc/Context.hpp"
#include "qc/OutputForecast.hpp"
#include "qc/Patch.hpp"

#include <algorithm>
#include <atomic>
#include <unordered_set>

namespace qc {

namespace {

// Pass numbers are unique in the process, so a patch moved between
// schedulers never mistakes another's pass for its own.
std::atomic<uint64_t> gPassNumbers { 0 };

// Gathers the patch and all its descendants, depth first. runPass uses the set to tell which of
// the patches it has set up are no longer under the root.
void collectTreeOf(Patch& patch, std::unordered_set<Patch*>& out)
{
    out.insert(&patch);
    for (const auto& s : patch.subpatches())
        collectTreeOf(*s, out);
}

} // namespace

namespace detail {

PatchRun& runOf(Patch& patch) noexcept
{
    return patch.run_;
}

// Brings one patch up to date for the current pass: pulls its inputs, sets it up and enables it if
// needed, then executes it only if there is a reason to. Returns false outside a pass or when
// execute reports failure; a patch that is held off, cannot be set up yet or has nothing new to do
// counts as success. Recursion follows connections upstream.
bool evaluatePatch(Context& context, Patch& p, double parentTime)
{
    Pass* pass = context.pass();
    if (!pass)
        return false;
    PatchRun& run = runOf(p);
    if (run.lastPass == pass->number)
        return run.lastResult;
    // Marked before the inputs are pulled, so a loop of connections ends here: the second visit
    // returns true at once and the reader copies whatever value the source port holds from before.
    run.lastPass = pass->number;
    run.lastResult = true;

    // Inputs: pull processors not yet evaluated, then copy the value in.
    for (Port* input : p.inputPorts()) {
        Connection* connection = input->connection();
        if (!connection || !connection->sourcePort())
            continue;
        Port* source = connection->sourcePort();
        Patch* owner = source->node();
        if (!owner)
            continue;
        // A consumer is not run on behalf of a reader; its output is copied as it stands. Other
        // sources run at the local time of their own parent, which need not be the parent of the
        // patch that pulls them.
        if (!owner->isConsumer() && runOf(*owner).lastPass != pass->number) {
            Patch* parent = owner->parentPatch();
            evaluatePatch(context, *owner, parent ? runOf(*parent).localTime : pass->time);
        }
        input->takeValueFrom(*source);
    }

    // "_enable" NO: not reached, outputs stand.
    if (!p.enabledByInput())
        return true;

    // Worked out after the inputs were pulled, so "_time" already holds this pass's number. A
    // patch timed by that input but lacking the port runs at 0.
    double time = parentTime;
    if (p.timebase() == Timebase::Zero) {
        time = 0;
    } else if (p.timebase() == Timebase::TimeInput) {
        Port* t = p.portForKey("_time");
        time = t ? t->doubleValue() : 0;
    }

    // A patch that comes from another context is set up again for this one. The early return on
    // failure also leaves it out of the reached list, so it is neither enabled nor executed.
    if (run.setupContext != &context) {
        if (!p.setup(context))
            return true; // tried again next pass
        run.setupContext = &context;
        pass->setUp.push_back(fnd::Ref<Patch>::retain(&p));
    }
    if (!run.enabled) {
        p.enable(context);
        run.enabled = true;
        run.justEnabled = true;
    }
    // Recorded even if execute is skipped below. The sweep in runPass disables enabled patches
    // missing from this list, so an idle patch must still be on it to stay enabled.
    pass->reached.push_back(&p);

    // One number stands for the state of all inputs. With a ports version of 2 and change counts 3
    // and 5 it is 10; one more change on either input makes it 11, which differs from seenInputs
    // and causes an execution.
    uint64_t inputs = run.portsVersion;
    for (Port* input : p.inputPorts())
        inputs += input->changeCount();
    // Taken in a statement of its own, since inside the condition below a short circuit could
    // leave the flag set. It is cleared before execute, so a wake-up raised while the patch runs
    // is kept for the next pass.
    bool woken = run.needsExecution.exchange(false, std::memory_order_relaxed);
    bool execute = !p.subpatches().empty() || p.isConsumer() || p.timeMode() == TimeMode::EveryPass
        || inputs != run.seenInputs || woken || run.stateChanged || run.justEnabled;
    if (!execute)
        return true;
    // The reasons to execute are used up before the call, so a state change flagged during execute
    // still counts next time. localTime must also be stored first, because subpatches pulled
    // during the call read it from their parent.
    run.seenInputs = inputs;
    run.stateChanged = false;
    run.justEnabled = false;
    run.localTime = time;
    run.lastResult = p.execute(context, time, pass->arguments ? *pass->arguments : fnd::Value());
    return run.lastResult;
}

namespace {

uint64_t pointerBits(const void* p)
{
    return uint64_t(reinterpret_cast<uintptr_t>(p));
}

// `timeWalked`: the patches that follow the time are checked at the new
// time by frameHoldsAtTime, not refused here.
bool appendPatchSignature(const Patch& q, std::vector<uint64_t>& out, bool timeWalked)
{
    const PatchRun& run = runOf(const_cast<Patch&>(q));
    out.push_back(pointerBits(&q));
    out.push_back(run.portsVersion);
    // The number of the last pass that evaluated the patch; a later evaluation by any scheduler
    // therefore changes the signature.
    out.push_back(run.lastPass);
    for (const Port* input : q.inputPorts()) {
        out.push_back(pointerBits(input));
        out.push_back(input->changeCount());
    }
    for (const Port* output : q.outputPorts())
        out.push_back(output->changeCount());
    if (run.enabled) {
        if (run.needsExecution.load(std::memory_order_relaxed) || run.stateChanged || run.justEnabled)
            return false;
        // The same three conditions make evaluatePatch execute a patch without any new input. A
        // patch with the Zero timebase is exempt below, since its time is 0 in each pass.
        const bool followsTime = q.isConsumer() || !q.subpatches().empty() || q.timeMode() == TimeMode::EveryPass;
        if (!timeWalked && followsTime && !q.isTimeIndependent() && q.timebase() != Timebase::Zero)
            return false;
    }
    if (q.subpatches().empty())
        return true;
    for (const auto& c : q.connections()) {
        out.push_back(pointerBits(c.get()));
        out.push_back(pointerBits(c->sourcePort()));
        out.push_back(pointerBits(c->destinationPort()));
    }
    for (const Patch* consumer : q.consumerSubpatches())
        out.push_back(pointerBits(consumer));
    out.push_back(~uint64_t(0)); // the end of this macro's records
    for (const auto& s : q.subpatches())
        if (!appendPatchSignature(*s, out, timeWalked))
            return false;
    return true;
}

// The walk of frameHoldsAtTime: the local time each reached patch would run
// at, and the "_time" inputs fed a new number by a forecast.
class TimeWalk {
public:
    explicit TimeWalk(const Context& context)
        : context_(context)
    {
    }

    bool walk(const Patch& q, double parentTime)
    {
        if (std::find(done_.begin(), done_.end(), &q) != done_.end())
            return true;
        if (std::find(walking_.begin(), walking_.end(), &q) != walking_.end())
            return false; // a loop of time feeds: nothing to tell
        // The cast only serves to reach the run record, which is read and not changed.
        const PatchRun& run = runOf(const_cast<Patch&>(q));
        // Not reached by the last pass, or held off by "_enable" (whose value
        // stands when every other output stands): not run by this one either.
        if (!run.enabled || !q.enabledByInput()) {
            done_.push_back(&q);
            return true;
        }
        walking_.push_back(&q);
        const bool ok = walkReached(q, parentTime);
        walking_.pop_back();
        done_.push_back(&q);
        return ok;
    }

private:
    // Works out the local time as evaluatePatch does, but from forecasts instead of pulled values.
    // Only patches that would execute because of the time are asked for a forecast; the subpatches
    // are then walked at this patch's time.
    bool walkReached(const Patch& q, double parentTime)
    {
        double time = parentTime;
        bool newTimeInput = false; // a changed "_time" makes any patch execute
        if (q.timebase() == Timebase::Zero) {
            time = 0;
        } else if (q.timebase() == Timebase::TimeInput) {
            const Port* t = q.portForKey("_time");
            if (!t)
                time = 0;
            else if (!timeOf(*t, parentTime, &time))
                return false;
            // Written as a negated equality so that a NaN counts as a new time.
            newTimeInput = t && !(time == t->doubleValue());
        }
        const bool followsTime = q.isConsumer() || !q.subpatches().empty() || q.timeMode() == TimeMode::EveryPass
            || newTimeInput;
        if (followsTime && !q.isTimeIndependent() && q.timebase() != Timebase::Zero && !forecast(q, time))
            return false;
        for (const auto& s : q.subpatches())
            if (!walk(*s, time))
                return false;
        return true;
    }

    // The number `port` ("_time") would read: a forecast one, or the one it
    // holds when its source keeps its value. The source, a sibling, is walked
    // first so that its forecast is known.
    bool timeOf(const Port& port, double parentTime, double* time)
    {
        *time = port.doubleValue();
        const Connection* c = port.connection();
        if (!c || !c->sourcePort() || !c->sourcePort()->node())
            return true;
        const Patch* source = c->sourcePort()->node();
        if (source->parentPatch() == port.node()->parentPatch() && !walk(*source, parentTime))
            return false;
        for (const auto& [fed, number] : feeds_)
            if (fed == &port)
                *time = number;
        return true;
    }

    // Every output keeps its value, or feeds only "_time" inputs of patches
    // timed by that input, which are then walked at the forecast number.
    bool forecast(const Patch& q, double time)
    {
        forecast_.clear();
        if (!q.forecastOutputs(context_, time, forecast_))
            return false;
        const Patch* parent = q.parentPatch();
        for (const Port* output : q.outputPorts()) {
            if (forecast_.keeps(*output))
                continue;
            const std::optional<double> number = forecast_.number(*output);
            // A changing output is refused if its number is unknown or if it can be read beyond
            // the sibling connections checked below: without a parent there are none to check, and
            // a proxy port leads elsewhere.
            if (!number || !parent || output->proxyPort())
                return false;
            for (const auto& c : parent->connections()) {
                if (c->sourcePort() != output)
                    continue;
                const Port* fed = c->destinationPort();
                const Patch* owner = fed ? fed->node() : nullptr;
                if (!owner || owner->timebase() != Timebase::TimeInput || owner->portForKey("_time") != fed)
                    return false;
                feeds_.emplace_back(fed, *number);
            }
        }
        return true;
    }

    const Context& context_;
    OutputForecast forecast_;
    std::vector<std::pair<const Port*, double>> feeds_;
    std::vector<const Patch*> walking_;
    std::vector<const Patch*> done_;
};

// Adds the enabled descendants to the reached list without evaluating them. It also descends
// through patches that are not enabled.
void keepReached(Pass& pass, Patch& q)
{
    for (const auto& s : q.subpatches()) {
        if (runOf(*s).enabled)
            pass.reached.push_back(s.get());
        keepReached(pass, *s);
    }
}

} // namespace

// Covers the inside of a macro: connections, consumer order and subpatches, but not the macro's
// own ports or run state. Fails if any enabled subpatch depends on the time.
bool appendRenderSignature(const Patch& macro, std::vector<uint64_t>& out)
{
    for (const auto& c : macro.connections()) {
        out.push_back(pointerBits(c.get()));
        out.push_back(pointerBits(c->sourcePort()));
        out.push_back(pointerBits(c->destinationPort()));
    }
    for (const Patch* consumer : macro.consumerSubpatches())
        out.push_back(pointerBits(consumer));
    for (const auto& s : macro.subpatches())
        if (!appendPatchSignature(*s, out, false))
            return false;
    return true;
}

// Accepts patches that follow the time, so an equal signature alone does not show that a frame
// still holds; frameHoldsAtTime answers for the time.
bool appendFrameSignature(const Patch& root, std::vector<uint64_t>& out)
{
    return appendPatchSignature(root, out, true);
}

bool frameHoldsAtTime(const Context& context, const Patch& root, double time)
{
    TimeWalk walk(context);
    return walk.walk(root, time);
}

// For a macro that does not run its subpatches in this pass. Without this call the sweep would
// find them unreached and disable them.
void keepSubpatchesReached(Context& context, Patch& macro)
{
    if (Pass* pass = context.pass())
        keepReached(*pass, macro);
}

} // namespace detail

Scheduler::Scheduler(fnd::Ref<Context> context, fnd::Ref<Patch> root)
    : context_(std::move(context))
    , root_(std::move(root))
{
}

Scheduler::~Scheduler()
{
    stop();
}

// Only enabled patches get the message, yet the walk goes on below those that are not.
void Scheduler::deliver(Patch& patch, const char* name)
{
    if (detail::runOf(patch).enabled)
        patch.receiveMessage(*context_, name, {});
    for (const auto& s : patch.subpatches())
        deliver(*s, name);
}

// Runs one frame: announces changes of the context, evaluates from the root, then sweeps. Changes
// go out before the evaluation, so patches know of them when they execute. The first pass has
// nothing to compare with and sends none.
bool Scheduler::runPass(double time, const fnd::Value& arguments)
{
    if (!context_ || !root_)
        return false;
    if (seen_) {
        if (!(context_->frame() == lastFrame_))
            deliver(*root_, kFrameDidChange);
        if (!(context_->bounds() == lastBounds_))
            deliver(*root_, kBoundsDidChange);
        if (!lastSpace_ || !lastSpace_->isEqual(context_->colorSpace()))
            deliver(*root_, kColorspaceDidChange);
    }
    seen_ = true;
    lastFrame_ = context_->frame();
    lastBounds_ = context_->bounds();
    lastSpace_ = context_->colorSpaceRef();

    detail::Pass pass;
    pass.number = ++gPassNumbers;
    pass.arguments = &arguments;
    pass.time = time;
    // The pass lives on this stack frame and points at the caller's arguments, so the context must
    // let go of it before the function returns.
    context_->setPass(&pass);
    bool ok = detail::evaluatePatch(*context_, *root_, time);
    context_->setPass(nullptr);
    ++passes_;

    for (auto& p : pass.setUp)
        setUp_.push_back(std::move(p));
    std::unordered_set<Patch*> reached(pass.reached.begin(), pass.reached.end());
    // Patches enabled after the last pass but not reached by this one are disabled. The old list
    // holds references, so it is cleared only afterwards.
    for (auto& p : enabled_)
        if (!reached.count(p.get()))
            disableIfEnabled(*p);
    enabled_.clear();
    for (Patch* p : pass.reached)
        enabled_.push_back(fnd::Ref<Patch>::retain(p));

    std::unordered_set<Patch*> tree;
    collectTreeOf(*root_, tree);
    // Patches that left the tree are disabled and cleaned up; the reference in setUp_ has kept
    // them alive until now. Going backwards keeps erase from skipping entries: removing index 1 of
    // 3 moves the last one to index 1, and that one was already checked.
    for (size_t i = setUp_.size(); i-- > 0;) {
        Patch& p = *setUp_[i];
        if (tree.count(&p))
            continue;
        disableIfEnabled(p);
        cleanUpIfSetUpHere(p);
        setUp_.erase(setUp_.begin() + long(i));
    }
    return ok;
}

// Disables before cleaning up, and empties both lists, so a second call, such as the destructor's
// after an explicit stop, finds nothing to do.
void Scheduler::stop()
{
    if (!context_)
        return;
    for (auto& p : enabled_)
        disableIfEnabled(*p);
    enabled_.clear();
    for (auto& p : setUp_) {
        disableIfEnabled(*p);
        cleanUpIfSetUpHere(*p);
    }
    setUp_.clear();
}

void Scheduler::disableIfEnabled(Patch& patch)
{
    detail::PatchRun& run = detail::runOf(patch);
    if (!run.enabled)
        return;
    patch.disable(*context_);
    run.enabled = false;
}

// A patch that has since been set up in another context is left to it. Clearing the mark makes a
// repeated call harmless and a later pass set the patch up again.
void Scheduler::cleanUpIfSetUpHere(Patch& patch)
{
    detail::PatchRun& run = detail::runOf(patch);
    if (run.setupContext != context_.get())
        return;
    patch.cleanup(*context_);
    run.setupContext = nullptr;
}

} // namespace qc
