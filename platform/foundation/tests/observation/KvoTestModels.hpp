#pragma once
// Model classes and a recording observer for the key-value observing tests.
// KvoTestClip has setters with automatic notification, a manual key, an
// indexed to-many key, a set-valued key, dependent keys (plain, chained,
// cyclic, through a key path) and an asset relationship; KvoTestAsset is the
// intermediate object of key paths. KvoRecorder keeps every notice it gets.
// Threads: the models are confined to the test's thread; KvoRecorder is
// thread-safe (its list is locked).

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/KeyValueObserving.hpp"
#include "fnd/Set.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class KvoTestAsset : public fnd::Object {
    FND_CLASS(KvoTestAsset, fnd::Object)
    KvoTestAsset() = default;
    explicit KvoTestAsset(fnd::String path) : workingPath_(std::move(path)) { }

    fnd::String workingPath() const { return workingPath_; }
    void setWorkingPath(fnd::String path)
    {
        ChangeGuard guard(*this, "workingPath");
        workingPath_ = std::move(path);
    }

    int64_t rating = 0; // a data-member property: only setValue announces it

private:
    fnd::String workingPath_;
};

class KvoTestClip : public fnd::Object {
    FND_CLASS(KvoTestClip, fnd::Object)
    KvoTestClip();

    double phaseInDuration() const { return phaseIn_; }
    void setPhaseInDuration(double v)
    {
        ChangeGuard guard(*this, "phaseInDuration");
        phaseIn_ = v;
    }
    double mainDuration() const { return main_; }
    void setMainDuration(double v)
    {
        ChangeGuard guard(*this, "mainDuration");
        main_ = v;
    }
    double phaseOutDuration() const { return phaseOut_; }
    void setPhaseOutDuration(double v)
    {
        ChangeGuard guard(*this, "phaseOutDuration");
        phaseOut_ = v;
    }
    double fullDuration() const { return phaseIn_ + main_ + phaseOut_; }

    fnd::String title() const { return title_; }
    /// Throws std::runtime_error for the title "refuse" after changing nothing.
    void setTitle(fnd::String title);

    /// A manual key: the setter announces only real changes, by hand.
    bool enabled() const { return enabled_; }
    void setEnabled(bool v);

    fnd::Ref<fnd::Array> children() const { return children_; }
    void insertChildren(const std::vector<fnd::Value>& values, size_t at);
    void removeChildren(const fnd::IndexSet& indexes);
    void replaceChild(size_t index, const fnd::Value& value);

    fnd::Ref<fnd::Set> plugs() const { return plugs_; }
    void mutatePlugs(fnd::SetMutation mutation, const fnd::Set& objects);

    fnd::Ref<KvoTestAsset> asset() const { return asset_; }
    void setAsset(fnd::Ref<KvoTestAsset> asset)
    {
        ChangeGuard guard(*this, "asset");
        asset_ = std::move(asset);
    }
    fnd::Ref<KvoTestClip> inner() const { return inner_; }
    void setInner(fnd::Ref<KvoTestClip> inner)
    {
        ChangeGuard guard(*this, "inner");
        inner_ = std::move(inner);
    }
    /// Depends on "asset.workingPath".
    fnd::String assetPath() const { return asset_ ? asset_->workingPath() : fnd::String(); }

    // Chained dependencies: builtAudio <- orderedSongs <- songs, builtAudio <- builtVolume
    // (a key without a value, announced by hand).
    fnd::Ref<fnd::Array> songs() const { return songs_; }
    void setSongs(fnd::Ref<fnd::Array> songs)
    {
        ChangeGuard guard(*this, "songs");
        songs_ = std::move(songs);
    }
    fnd::Ref<fnd::Array> orderedSongs() const;
    int64_t builtAudio() const { return static_cast<int64_t>(songs_->count()) * 10 + volumeTicks_; }
    void rebuildVolume()
    {
        willChangeValueForKey("builtVolume");
        ++volumeTicks_;
        didChangeValueForKey("builtVolume");
    }

    // A cycle in the dependency table: loopA <- loopB <- loopA.
    int64_t loopA() const { return loopA_; }
    void setLoopA(int64_t v)
    {
        ChangeGuard guard(*this, "loopA");
        loopA_ = v;
    }
    int64_t loopB() const { return loopB_; }
    void setLoopB(int64_t v)
    {
        ChangeGuard guard(*this, "loopB");
        loopB_ = v;
    }
    // A diamond: diamond <- {left, right}, left <- right.
    int64_t diamond() const { return right_ * 2; }
    int64_t left() const { return right_; }
    int64_t right() const { return right_; }
    void setRight(int64_t v)
    {
        ChangeGuard guard(*this, "right");
        right_ = v;
    }

private:
    double phaseIn_ = 1, main_ = 2, phaseOut_ = 3;
    fnd::String title_;
    bool enabled_ = false;
    fnd::Ref<fnd::Array> children_;
    fnd::Ref<fnd::Set> plugs_;
    fnd::Ref<KvoTestAsset> asset_;
    fnd::Ref<KvoTestClip> inner_;
    fnd::Ref<fnd::Array> songs_;
    int64_t volumeTicks_ = 0;
    int64_t loopA_ = 0, loopB_ = 0, right_ = 0;
};

/// Eight integer keys "k0" ... "k7", each in its own atomic slot, so that
/// threads may set different keys of one object at once.
class KvoTestCounters : public fnd::Object {
    FND_CLASS(KvoTestCounters, fnd::Object)
    KvoTestCounters() = default;
    static constexpr int kSlots = 8;
    static std::string keyOf(int slot) { return "k" + std::to_string(slot); }

    int64_t slot(int i) const { return slots_[i].load(std::memory_order_relaxed); }
    void setSlot(int i, int64_t v)
    {
        ChangeGuard guard(*this, keyOf(i));
        slots_[i].store(v, std::memory_order_relaxed);
    }

private:
    std::atomic<int64_t> slots_[kSlots] {};
};

struct KvoNotice {
    std::string keyPath;
    fnd::Object* object = nullptr;
    fnd::Change change;
    void* context = nullptr;
    std::thread::id thread;
};

/// Records every notice; `onNotice` (set before registering) runs after the
/// notice is recorded, on the delivering thread.
class KvoRecorder : public fnd::Observer {
public:
    void observeValueForKeyPath(std::string_view keyPath, fnd::Object& object, const fnd::Change* change,
        void* context) override
    {
        KvoNotice notice { std::string(keyPath), &object, change ? *change : fnd::Change(), context,
            std::this_thread::get_id() };
        {
            std::lock_guard lock(mutex_);
            notices_.push_back(notice);
        }
        if (onNotice)
            onNotice(notice);
    }
    std::vector<KvoNotice> notices() const
    {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    size_t count() const
    {
        std::lock_guard lock(mutex_);
        return notices_.size();
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        notices_.clear();
    }

    std::function<void(const KvoNotice&)> onNotice;

private:
    mutable std::mutex mutex_;
    std::vector<KvoNotice> notices_;
};

/// The members of a set value, as strings, in a sorted vector (for comparisons).
std::vector<std::string> kvoSortedMembers(const fnd::Value& set);
/// The elements of an array value as strings.
std::vector<std::string> kvoElements(const fnd::Value& array);

constexpr fnd::ObservingOptions kvoNewOld = fnd::ObservingOptions::New | fnd::ObservingOptions::Old;
