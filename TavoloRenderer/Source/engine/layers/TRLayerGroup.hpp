#pragma once
// TRLayerGroup: what the two layers that hold sublayers (TRLayerParallelizer
// and TRLayerSerializer) share: the sublayer list and its plug map under the
// sublayers lock, the create (1) and delete (2) commands that change them in
// the frame pass, the reactions to the container's "plugs" and to a child
// plug's "container", audio over the group, and the tear-down of every
// sublayer. Each group makes, wires, observes and deletes its own sublayers
// through the steps it overrides.
// Errors: nothing here fails on its own: a plug without a container gets no
// sublayer (it shows nothing); one whose layer cannot be made is left out
// with the factory's log line; a command about an unknown plug does nothing.
// Ownership: mSublayers owns the sublayers; mSublayersForPlugs maps each
// plug to its sublayer without holding either.
// Threads: commands run on the render thread under this layer's tweaking
// lock; the look-ups, audio questions and observation reactions may run on
// any thread and take the sublayers lock only briefly. Lock order: the
// tweaking lock, a sublayer's tweaking lock, then the sublayers lock
// (recursive; never held while a tweaking lock is taken, except in cleanup,
// which holds this layer's already).

#include "TavoloRenderer/Source/engine/layers/TRLayer.hpp"

#include "fnd/Ref.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

class TCContainer;

class TR_EXPORT TRLayerGroup : public TRLayer {
    FND_CLASS(TRLayerGroup, TRLayer)
public:
    ~TRLayerGroup() override;

    /// A copy of the sublayers (taken under the sublayers lock).
    std::vector<fnd::Ref<TRLayer>> sublayers() const;
    /// The sublayer of `plug`, or null.
    fnd::Ref<TRLayer> sublayerForPlug(const TCPlug* plug) const;
    /// Songs on the container's playlist, or a sublayer with audio.
    bool hasAudio() const override;

    // The steps each group carries out its own way.
    /// Makes, registers and returns the sublayer of `plug`; null when the plug
    /// has one already or gets none.
    virtual fnd::Ref<TRLayer> _createSublayerForPlug(TCPlug& plug) = 0;
    /// Disconnects, forgets and cleans up `sublayer` (nothing for null).
    virtual void _deleteSublayer(TRLayer* sublayer) = 0;
    virtual void _observeSublayer(TRLayer& sublayer) = 0;
    virtual void _unobserveSublayer(TRLayer& sublayer) = 0;
    virtual void _observeSublayerOnPreactivate(TRLayer& sublayer) = 0;
    virtual void _unobserveSublayerOnPostdeactivate(TRLayer& sublayer) = 0;
    /// Queues a create command for every plug of the container.
    virtual void _queueCreateForEveryPlug() = 0;

    void _relieveThyself() override;
    void _setNeedsToRequestRebuildAudio(bool alsoSublayers) override;

protected:
    TRLayerGroup();
    /// The base's creation, then the plug observed (unless read-only) and a
    /// create queued for every plug of the container; false without a
    /// container. A subclass stores its container first.
    bool initWithPlugAndParameters(TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters,
        TRLayer* superlayer) override;
    /// The group's container, null after cleanup.
    virtual TCContainer* groupContainer() const = 0;

    /// The sublayer mapped from an observed plug, or null.
    TRLayer* sublayerOfObservedPlug(const fnd::Object& plug) const;
    /// A new sublayer for `plug` from the sublayer factory, its geometry
    /// updated, not yet registered; null when the plug has a live sublayer
    /// already (a create queued twice) or the factory makes none.
    fnd::Ref<TRLayer> makeSublayerForPlug(TCPlug& plug);
    /// Adds `sublayer` as the sublayer of `plug`; the sublayers lock is held.
    void insertSublayerLocked(const TCPlug& plug, const fnd::Ref<TRLayer>& sublayer);
    /// Removes `sublayer` from the list and the plug map; the sublayers lock is held.
    void eraseSublayerLocked(const TRLayer* sublayer);

    /// Carries out a create (1) or delete (2) command about a plug in the
    /// frame pass at `context`; false for any other command, which is left
    /// to the caller.
    bool carryOutSublayerCommand(const TRLayerCommand& command, qc::OpenGLContext* context);
    /// The container's "plugs" changed by `change`: the sublayers of removed
    /// plugs are scheduled for deletion, inserted plugs get a create command,
    /// and any other change (or none, at creation) queues a create for every plug.
    void plugsDidChange(const fnd::Change* change);
    /// Unobserves and marks the sublayer of `plug` and queues its delete
    /// command; false (nothing done) when it is marked already.
    bool scheduleSublayerDeletionForPlug(TCPlug& plug);
    /// A child plug's container changed: its sublayer goes, and a new one is
    /// queued when the plug still has a container.
    void replaceSublayerForPlug(TCPlug& plug);
    /// The tear-down of the sublayers, with the tweaking lock held: a pass
    /// far in the future when preactivated, then every sublayer unobserved
    /// and deleted, one by one over a copy of the list.
    void deleteEverySublayer();

    mutable std::recursive_mutex mSublayersLock; // guards the two below and the subclass's own maps
    std::vector<fnd::Ref<TRLayer>> mSublayers; // creation order (the serial layer sorts it by plug index)
    std::map<const TCPlug*, TRLayer*> mSublayersForPlugs;
};

/// The identity key of `object` as text (decimal, full width): the keys of
/// sublayers and plugs in patch, connection and command keys.
TR_EXPORT std::string TRIdentityKey(const void* object);
