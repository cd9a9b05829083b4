// The scheduler: passes, evaluation at most once per pass, the sweep.

#include "qc/Scheduler.hpp"

#include "cg/ColorSpace.hpp"
#include "qc/Context.hpp"
#include "qc/Patch.hpp"

#include <algorithm>
#include <atomic>
#include <unordered_set>

namespace qc {

namespace {

// Pass numbers are unique in the process, so a patch moved between
// schedulers never mistakes another's pass for its own.
std::atomic<uint64_t> gPassNumbers { 0 };

void collectTreeOf(Patch& patch, std::unordered_set<Patch*>& out)
{
    out.insert(&patch);
    for (const auto& s : patch.subpatches())
        collectTreeOf(*s, out);
}

} // namespace

namespace detail {

bool evaluatePatch(Context& context, Patch& p, double parentTime)
{
    Pass* pass = context.pass();
    if (!pass)
        return false;
    if (p.lastPass_ == pass->number)
        return p.lastResult_;
    p.lastPass_ = pass->number;
    p.lastResult_ = true;

    // Inputs: pull processors not yet evaluated, then copy the value in.
    for (Port* input : p.inputPorts()) {
        Connection* connection = input->connection();
        if (!connection || !connection->sourcePort())
            continue;
        Port* source = connection->sourcePort();
        Patch* owner = source->node();
        if (!owner)
            continue;
        if (!owner->isConsumer() && owner->lastPass_ != pass->number) {
            Patch* parent = owner->parentPatch();
            evaluatePatch(context, *owner, parent ? parent->localTime_ : pass->time);
        }
        input->takeValueFrom(*source);
    }

    // "_enable" NO: not reached, outputs stand.
    if (p.enablePort_ && p.portForKey("_enable") == p.enablePort_.get() && !p.enablePort_->booleanValue())
        return true;

    double time = parentTime;
    if (p.timebase_ == 0)
        time = 0;
    else if (p.timebase_ == 2) {
        Port* t = p.portForKey("_time");
        time = t ? t->doubleValue() : 0;
    }

    if (p.setupContext_ != &context) {
        if (!p.setup(context))
            return true; // tried again next pass
        p.setupContext_ = &context;
        pass->setUp.push_back(fnd::Ref<Patch>::retain(&p));
    }
    if (!p.enabled_) {
        p.enable(context);
        p.enabled_ = true;
        p.justEnabled_ = true;
    }
    pass->reached.push_back(&p);

    uint64_t inputs = p.portsVersion_;
    for (Port* input : p.inputPorts())
        inputs += input->changeCount();
    bool woken = p.needsExecution_.exchange(false, std::memory_order_relaxed);
    bool run = !p.subpatches_.empty() || p.isConsumer() || p.timeMode() == 1 || inputs != p.seenInputs_ || woken
        || p.stateChanged_ || p.justEnabled_;
    if (!run)
        return true;
    p.seenInputs_ = inputs;
    p.stateChanged_ = false;
    p.justEnabled_ = false;
    p.localTime_ = time;
    p.lastResult_ = p.execute(context, time, pass->arguments ? *pass->arguments : fnd::Value());
    return p.lastResult_;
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

void Scheduler::deliver(Patch& patch, const char* name)
{
    if (patch.enabled_)
        patch.receiveMessage(*context_, name, {});
    for (const auto& s : patch.subpatches())
        deliver(*s, name);
}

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
    context_->setPass(&pass);
    bool ok = detail::evaluatePatch(*context_, *root_, time);
    context_->setPass(nullptr);
    ++passes_;

    for (auto& p : pass.setUp)
        setUp_.push_back(std::move(p));
    std::unordered_set<Patch*> reached(pass.reached.begin(), pass.reached.end());
    for (auto& p : enabled_) {
        if (!reached.count(p.get()) && p->enabled_) {
            p->disable(*context_);
            p->enabled_ = false;
        }
    }
    enabled_.clear();
    for (Patch* p : pass.reached)
        enabled_.push_back(fnd::Ref<Patch>::retain(p));

    std::unordered_set<Patch*> tree;
    collectTreeOf(*root_, tree);
    for (size_t i = setUp_.size(); i-- > 0;) {
        Patch& p = *setUp_[i];
        if (tree.count(&p))
            continue;
        if (p.enabled_) {
            p.disable(*context_);
            p.enabled_ = false;
        }
        if (p.setupContext_ == context_.get()) {
            p.cleanup(*context_);
            p.setupContext_ = nullptr;
        }
        setUp_.erase(setUp_.begin() + long(i));
    }
    return ok;
}

void Scheduler::stop()
{
    if (!context_)
        return;
    for (auto& p : enabled_) {
        if (p->enabled_) {
            p->disable(*context_);
            p->enabled_ = false;
        }
    }
    enabled_.clear();
    for (auto& p : setUp_) {
        if (p->enabled_) {
            p->disable(*context_);
            p->enabled_ = false;
        }
        if (p->setupContext_ == context_.get()) {
            p->cleanup(*context_);
            p->setupContext_ = nullptr;
        }
    }
    setUp_.clear();
}

} // namespace qc
