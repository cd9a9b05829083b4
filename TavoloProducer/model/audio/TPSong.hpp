#pragma once
// TPSong: one audio file of a playlist and the part of it to play. Start
// time, duration and volume hold -1 for "unset": unset times follow the
// file's facts (the document's media facts, or outside a document the shared
// asset manager), an unset volume reads 1.0. With the document's safe timing
// on, the start and the end stay inside the file's duration. Every change of
// the effective duration reaches the playlist's total.
//
// Undo registers the stored value, -1 included, so undoing a change back to
// "unset" leaves the song following the file again rather than pinning the
// value read at the time.
//
// Ownership: owned by its playlist; the playlist link is a plain pointer set
// only by the playlist. Shares its model song while bound.
// Threads: the caller's; no lock of its own. Writes into the model song hold
// the montage lock (the playlist's montage), notices come outside it.

#include "TavoloCore/Source/Audio/TCSong.hpp"

#include "fnd/Coder.hpp"
#include "fnd/Object.hpp"
#include "fnd/ScriptingSpecifier.hpp"
#include "fnd/String.hpp"
#include "fnd/URL.hpp"
#include "fnd/UndoManager.hpp"

#include <optional>

class TCMontage;
class TPAudioPlaylist;
class TPDocumentServices;

class TPSong : public fnd::Object, public fnd::Coding {
    FND_CLASS(TPSong, fnd::Object)
public:
    static constexpr double kUnset = -1;

    TPSong() = default;
    ~TPSong() override;
    static fnd::Ref<TPSong> song();
    static fnd::Ref<TPSong> songWithPath(const fnd::String& path);
    /// The song of a file URL's path; none for a URL that is not a file's.
    static fnd::Ref<TPSong> songWithURL(const fnd::URL& url);

    const std::optional<fnd::String>& path() const noexcept { return mPath; }
    /// Stores the path, unsets start and duration, rebinds the model asset.
    void setPath(const std::optional<fnd::String>& path);

    /// The file URL of the path, none without a path.
    fnd::Ref<fnd::URL> URL() const;
    /// Sets the path to a file URL's path (none for none); other URLs are refused.
    void setURL(const fnd::URL* url);

    /// Effective values: the stored one unless unset.
    double startTime() const;
    void setStartTime(double seconds);
    double duration() const;
    void setDuration(double seconds);
    double audioVolume() const noexcept { return mVolume == kUnset ? 1.0 : mVolume; }
    void setAudioVolume(double volume);
    double fadeInDuration() const noexcept { return mFadeInDuration; }
    void setFadeInDuration(double seconds);
    double fadeOutDuration() const noexcept { return mFadeOutDuration; }
    void setFadeOutDuration(double seconds);

    /// The stored values, -1 when unset.
    double storedStartTime() const noexcept { return mStartTime; }
    double storedDuration() const noexcept { return mDuration; }
    double storedVolume() const noexcept { return mVolume; }

    /// The bound model song's index in its playlist, -1 when unbound.
    int64_t index() const;
    TPAudioPlaylist* parentPlaylist() const noexcept { return mParentPlaylist; }
    /// Raises "ManyToOneException" when it has a playlist and `playlist` is not null.
    void setParentPlaylist(TPAudioPlaylist* playlist);
    const fnd::Ref<TCSong>& modelSong() const noexcept { return mModelSong; }
    /// Binds the model song and writes the defined values into it.
    void setSong(fnd::Ref<TCSong> song);
    /// Internal, after loading: binds the model song and reads its values
    /// back (a volume of 1.0 and undefined times stay unset). Registers no
    /// undo, writes nothing back and leaves the playlist's total alone.
    void recreateWithSong(fnd::Ref<TCSong> song);

    /// "songs" at the song's index, none when it has no index; the playlist
    /// has no specifier, so the container is the top level.
    fnd::Ref<fnd::scripting::IndexSpecifier> objectSpecifier() const;

    /// The file's facts.
    double maxDuration() const;
    double stopTime() const;
    double fileStartTime() const;

    /// "Song n" with the index, the effective duration and the binding.
    fnd::String description() const override;

    /// A detached, unbound copy naming the same file and part of it.
    fnd::Ref<fnd::Object> copy() const override;

    /// "attributes" (the five stored values, -1 included) and "path".
    void encodeWithCoder(fnd::Coder& coder) const override;
    /// Missing or mistyped values read as 0, a mistyped path as none.
    bool initWithCoder(fnd::Coder& coder) override;

private:
    TPDocumentServices* document() const;
    fnd::UndoManager* undoManager() const;
    bool safeTiming() const;
    /// The playlist's montage, whose lock guards the model song; none unbound.
    TCMontage* montage() const;
    void adjustPlaylistDuration(double delta);

    std::optional<fnd::String> mPath;
    double mDuration = kUnset;
    double mStartTime = kUnset;
    double mVolume = kUnset;
    double mFadeInDuration = 0;
    double mFadeOutDuration = 0;
    fnd::Ref<TCSong> mModelSong;
    TPAudioPlaylist* mParentPlaylist = nullptr;
};
