#pragma once
// TPAudioPlaylist: an ordered list of songs with its fades and ducking. It
// hangs on the document (the background audio), a layer, an effect container
// or an effect, each offering TPAudioSupport. While its owner is bound it is
// bound to a model playlist of the owner's container; the document's
// background playlist also drives the "backgroundAudio" plug's main duration.
// Its duration is the sum of its songs' effective durations, kept by the
// song edits.
//
// Ownership: owns its songs; the owner link is a plain pointer set only by
// the owner; the montage is not retained (the owner holds it).
// Threads: the caller's; no lock of its own. Every write into the model
// (songs, fades, ducking, the plug's length) holds the montage lock, which
// the model's plain values require; notices and the document's length
// recomputation come after it is released.

#include "TavoloProducer/model/audio/TPSong.hpp"
#include "TavoloProducer/model/base/TPChildList.hpp"
#include "TavoloProducer/model/base/TPSupport.hpp"

#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "fnd/Coder.hpp"
#include "fnd/Object.hpp"

class TCMontage;
class TPDocumentServices;

class TPAudioPlaylist : public fnd::Object, public fnd::Coding {
    FND_CLASS(TPAudioPlaylist, fnd::Object)
public:
    TPAudioPlaylist() = default;
    ~TPAudioPlaylist() override;
    static fnd::Ref<TPAudioPlaylist> audioPlaylist();

    const std::vector<fnd::Ref<TPSong>>& songs() const noexcept { return mSongs.items(); }
    size_t countOfSongs() const noexcept { return mSongs.count(); }
    void addSong(const fnd::Ref<TPSong>& song);
    void addSongs(const std::vector<fnd::Ref<TPSong>>& songs);
    void insertSongsAtIndex(const std::vector<fnd::Ref<TPSong>>& songs, int64_t index);
    void removeSongsAtIndices(const fnd::IndexSet& indexes);
    void removeAllSongs();
    void moveSongsFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index);

    // Scripting: the to-many accessors of "songs" (a replacement is a
    // removal and an insertion). The playlist has no specifier of its own.
    const fnd::Ref<TPSong>& objectInSongsAtIndex(int64_t index) const { return mSongs.at(index); }
    void insertObjectInSongsAtIndex(const fnd::Ref<TPSong>& song, int64_t index) { insertSongsAtIndex({ song }, index); }
    void removeObjectFromSongsAtIndex(int64_t index);
    void replaceObjectInSongsAtIndex(int64_t index, const fnd::Ref<TPSong>& song);
    /// "songs" as an array, else the default.
    fnd::Value valueForKey(std::string_view key) const override;

    double duration() const noexcept { return mDuration; }
    /// Internal: stores the total and passes it to the plug and the document.
    void setDuration(double seconds);
    double fadeInDuration() const noexcept { return mFadeInDuration; }
    void setFadeInDuration(double seconds);
    double fadeOutDuration() const noexcept { return mFadeOutDuration; }
    void setFadeOutDuration(double seconds);
    double duckInDuration() const noexcept { return mDuckInDuration; }
    void setDuckInDuration(double seconds);
    double duckOutDuration() const noexcept { return mDuckOutDuration; }
    void setDuckOutDuration(double seconds);
    double duckLevel() const noexcept { return mDuckLevel; }
    void setDuckLevel(double level);

    // Internal.
    TPAudioSupport* parentObject() const noexcept { return mParent; }
    /// Raises "ManyToOneException" when it has an owner and `owner` is not null.
    void setParentObject(TPAudioSupport* owner);
    /// The document for undo and media facts: the owner itself when it is the
    /// document, a layer's document, else none.
    TPDocumentServices* parentDocument() const;
    TCMontage* montage() const noexcept { return mMontage; }
    void setMontage(TCMontage* montage) { mMontage = montage; }
    const fnd::Ref<TCAudioPlaylist>& modelPlaylist() const noexcept { return mModelPlaylist; }
    /// Binds the model playlist and writes the songs and values into it.
    void setAudioPlaylist(fnd::Ref<TCAudioPlaylist> playlist);
    const fnd::Ref<TCPlug>& plug() const noexcept { return mPlug; }
    void setPlug(fnd::Ref<TCPlug> plug);
    void cleanup() { removeAllSongs(); }
    /// After loading: binds the model playlist and rebuilds the songs from
    /// its songs in play order; the total is stored as it stands, without
    /// reaching the plug or the document. Registers no undo, so opening a
    /// document leaves the undo stack empty.
    void recreateFromPlaylist(fnd::Ref<TCAudioPlaylist> playlist);
    /// After loading: keeps the stored plug without writing its length, the
    /// montage's fade-out or the show's length (all stand as stored).
    void recreateWithPlug(fnd::Ref<TCPlug> plug) { mPlug = std::move(plug); }

    /// "Audio Playlist" with the duration, song count and binding.
    fnd::String description() const override;

    /// A detached copy with copies of the songs.
    fnd::Ref<fnd::Object> copy() const override;

    /// "attributes" (durations, fades, ducking) and "songs".
    void encodeWithCoder(fnd::Coder& coder) const override;
    /// Songs of another class are dropped; the duration is the songs' sum
    /// (0 when negative or not a number); a missing duck level reads 1.
    bool initWithCoder(fnd::Coder& coder) override;

private:
    TPChildListHooks<TPAudioPlaylist, TPSong> songHooks(size_t bindAt);
    TPDocumentServices* ownerDocument() const;
    fnd::UndoManager* undoManager() const;
    bool isBackgroundPlug() const;
    std::vector<fnd::Ref<TCAssetAudio>> assetsOf(const std::vector<fnd::Ref<TPSong>>& songs) const;

    TPChildList<TPAudioPlaylist, TPSong> mSongs;
    double mDuration = 0;
    double mFadeInDuration = 0;
    double mFadeOutDuration = 0;
    double mDuckInDuration = 0;
    double mDuckOutDuration = 0;
    double mDuckLevel = 1.0;
    fnd::Ref<TCAudioPlaylist> mModelPlaylist;
    fnd::Ref<TCPlug> mPlug;
    TCMontage* mMontage = nullptr;
    TPAudioSupport* mParent = nullptr;
};
