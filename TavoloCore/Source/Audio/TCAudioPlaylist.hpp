#pragma once
// TCAudioPlaylist: the songs a container plays in their order (an indexed
// member set), with volume, fades and ducking for the whole list. A member
// song's change of "builtVolume" or "builtAudio" is announced again as the
// playlist's own; "orderedSongs" derives from "songs", "builtVolume" from the
// playlist's volume values, "builtAudio" from both, "audioNoVolume" from
// "orderedSongs".
// Ownership: the songs are held by Ref and point back without owning; the
// container that owns the playlist is a plain back link.
// Threads: the song set follows TCIndexedMemberSet's rule; the other values
// are plain and edited under the montage's lock.

#include "TavoloCore/Source/Audio/TCSong.hpp"
#include "TavoloCore/Source/Objects/TCIndexedMemberSet.hpp"
#include "TavoloCore/Source/Objects/TCObject.hpp"

#include <vector>

class TCAssetAudio;
class TCContainer;

class TCAudioPlaylist : public TCObject {
    FND_CLASS(TCAudioPlaylist, TCObject)
public:
    using SongArray = TCIndexedMemberSet<TCSong>::Ordered;

    TCAudioPlaylist();
    ~TCAudioPlaylist() override;

    std::vector<fnd::Ref<TCSong>> songs() const;
    size_t countOfSongs() const;
    SongArray orderedSongs() const;
    fnd::Ref<TCSong> songAtIndex(size_t position) const;
    /// One song per asset, in order, at `position` (at most the count). Empty
    /// (nothing changed, one log line) when an asset is null or of another
    /// montage or the position is past the end.
    std::vector<fnd::Ref<TCSong>> insertSongsForAssets(const std::vector<fnd::Ref<TCAssetAudio>>& assets, size_t position);
    fnd::Ref<TCSong> insertSongForAsset(const fnd::Ref<TCAssetAudio>& asset, size_t position);
    std::vector<fnd::Ref<TCSong>> addSongsForAssets(const std::vector<fnd::Ref<TCAssetAudio>>& assets);
    fnd::Ref<TCSong> addSongForAsset(const fnd::Ref<TCAssetAudio>& asset);
    /// The removed songs are not demolished; their owner link is cleared.
    std::vector<fnd::Ref<TCSong>> removeSongsAtIndices(const fnd::IndexSet& positions);
    std::vector<fnd::Ref<TCSong>> removeAllSongs();
    bool moveSongsAtIndices(const fnd::IndexSet& positions, size_t destination);

    float volume() const noexcept { return mVolume; }
    void setVolume(float volume);
    double fadeInDuration() const noexcept { return mFadeInDuration; }
    void setFadeInDuration(double seconds);
    double fadeOutDuration() const noexcept { return mFadeOutDuration; }
    void setFadeOutDuration(double seconds);
    float duckLevel() const noexcept { return mDuckLevel; }
    void setDuckLevel(float level);
    double duckInDuration() const noexcept { return mDuckInDuration; }
    void setDuckInDuration(double seconds);
    double duckOutDuration() const noexcept { return mDuckOutDuration; }
    void setDuckOutDuration(double seconds);

    /// Set by the owning container only.
    TCContainer* container() const noexcept { return mContainer; }
    void setContainer(TCContainer* container) noexcept { mContainer = container; }

    void demolish() override;
    /// "songs" and the six values (volume and duck level written in double
    /// precision); the reader numbers the songs in the order of their indexes.
    fnd::Ref<fnd::Dictionary> imprint() const override;
    bool initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage) override;
    void observeValueForKeyPath(std::string_view keyPath, fnd::Object& object, const fnd::Change* change,
        void* context) override;

private:
    void observeSong(TCSong& song);
    void unobserveSong(TCSong& song);

    TCIndexedMemberSet<TCSong> mSongs;
    float mVolume = 1;
    double mFadeInDuration = 0;
    double mFadeOutDuration = 0;
    float mDuckLevel = 1;
    double mDuckInDuration = 0;
    double mDuckOutDuration = 0;
    TCContainer* mContainer = nullptr;
};
