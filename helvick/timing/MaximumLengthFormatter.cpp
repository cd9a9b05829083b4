// The maximum-length formatter and its beep hook.

#include "helvick/timing/MaximumLengthFormatter.hpp"

#include "fnd/ClassInfo.hpp"

#include <mutex>

// Judges text by its length and signals a refusal through a replaceable hook. Only the
// partial-string check applies the limit; the two conversions between object and string pass
// strings through at any length. The hook is shared by all formatters and guarded by its own
// mutex, while the maximum belongs to each formatter.
FND_DEFINE_CLASS(MaximumLengthFormatter)

namespace {

std::mutex& beepHookMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void()>& beepHookSlot()
{
    static std::function<void()> hook;
    return hook;
}

void formatterBeep()
{
    // The hook is copied under the lock and called after its release, so a hook that installs
    // another one does not deadlock.
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(beepHookMutex());
        hook = beepHookSlot();
    }
    if (hook)
        hook();
}

} // namespace

void setMaximumLengthFormatterBeepHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(beepHookMutex());
    beepHookSlot() = std::move(hook);
}

fnd::Ref<MaximumLengthFormatter> MaximumLengthFormatter::create()
{
    return fnd::Ref<MaximumLengthFormatter>::adopt(new MaximumLengthFormatter);
}

std::optional<fnd::String> MaximumLengthFormatter::stringForObjectValue(const fnd::Value& object) const
{
    if (object.isString())
        return object.asString();
    return std::nullopt;
}

bool MaximumLengthFormatter::getObjectValue(fnd::Value* object, const fnd::String& string, std::optional<fnd::String>* error) const
{
    if (object)
        *object = fnd::Value(string);
    if (error)
        error->reset();
    return true;
}

bool MaximumLengthFormatter::isPartialStringValid(const fnd::String& partial, std::optional<fnd::String>* newString,
    std::optional<fnd::String>* error) const
{
    if (newString)
        newString->reset();
    if (error)
        error->reset();
    // The maximum itself is allowed: with 64, a length of 64 passes and 65 beeps.
    if (partial.length() > m_maximumLength) {
        formatterBeep();
        return false;
    }
    return true;
}
