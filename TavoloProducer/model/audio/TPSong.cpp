/*
 * Edits go through setters that share one path: register an undo with the stored value, store the
 * new one inside a change notice, then write it to the bound model song under the montage lock.
 * The two time setters also clamp against the file when safe timing is on, and pass the change in
 * effective duration to the playlist as a delta. Document, undo manager, safe timing and montage
 * are all reached through the playlist link, so a detached song keeps its values without any of
 * them. Loading and copying write the fields directly and skip that path.
 */
#include "TavoloProducer/model/audio/TPSong.hpp"

#include "fnd/ClassInfo.hpp"

#include "TavoloProducer/catalogues/assets/TPAssetManager.hpp"
#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"
#include "TavoloProducer/model/base/TPArchiving.hpp"
#include "TavoloProducer/model/base/TPDocumentServices.hpp"
#include "TavoloProducer/model/base/TPManyToOneException.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/base/TPUndo.hpp"

#include "TavoloCore/Source/Montage/TCMontage.hpp"

FND_DEFINE_CLASS(TPSong)

TPSong::~TPSong() = default;

fnd::Ref<TPSong> TPSong::song()
{
    return fnd::make<TPSong>();
}

fnd::Ref<TPSong> TPSong::songWithPath(const fnd::String& path)
{
    auto song = fnd::make<TPSong>();
    song->mPath = path;
    return song;
}

fnd::Ref<TPSong> TPSong::songWithURL(const fnd::URL& url)
{
    if (!url.isFileURL())
        return nullptr;
    return songWithPath(url.path());
}

fnd::Ref<fnd::URL> TPSong::URL() const
{
    return mPath ? fnd::URL::fileURLWithPath(*mPath) : nullptr;
}

void TPSong::setURL(const fnd::URL* url)
{
    // Refusal comes before the first notice, so a rejected URL leaves no willChange without its
    // didChange.
    if (url && !url->isFileURL())
        return;
    // "URL" is derived from the path and needs its own notice; setPath raises the one for "path"
    // nested inside it.
    willChangeValueForKey("URL");
    setPath(url ? std::optional<fnd::String>(url->path()) : std::nullopt);
    didChangeValueForKey("URL");
}

fnd::String TPSong::description() const
{
    return fnd::String::format("==================================== Song %d ===================================\n"
                               "\t                   Duration: %f\n"
                               "\t                   Has Song: %@\n",
        static_cast<int>(index()), duration(), fnd::String(mModelSong ? "YES" : "NO"));
}

TPDocumentServices* TPSong::document() const
{
    return mParentPlaylist ? mParentPlaylist->parentDocument() : nullptr;
}

fnd::UndoManager* TPSong::undoManager() const
{
    TPDocumentServices* doc = document();
    return doc ? doc->documentUndoManager() : nullptr;
}

// False without a document, so times set on a detached song are stored unclamped.
bool TPSong::safeTiming() const
{
    TPDocumentServices* doc = document();
    return doc && doc->documentAttributeForKey("enforceSafeTiming").boolValue();
}

// The limit for safe timing, which is not the same as stopTime(), the default end. With a file 10
// s long whose stop time is 9, an unset duration from start 1 reads 8, while a stored one may go
// up to 9.
double TPSong::maxDuration() const
{
    if (!mPath)
        return 0;
    if (TPDocumentServices* doc = document())
        return doc->durationForPath(*mPath);
    return TPAssetManager::sharedManager()->durationForAssetAtPath(*mPath);
}

double TPSong::stopTime() const
{
    if (!mPath)
        return 0;
    if (TPDocumentServices* doc = document())
        return doc->stopTimeForPath(*mPath);
    return TPAssetManager::sharedManager()->stopTimeForAssetAtPath(*mPath);
}

double TPSong::fileStartTime() const
{
    if (!mPath)
        return 0;
    if (TPDocumentServices* doc = document())
        return doc->startTimeForPath(*mPath);
    return TPAssetManager::sharedManager()->startTimeForAssetAtPath(*mPath);
}

double TPSong::startTime() const
{
    return mStartTime != kUnset ? mStartTime : fileStartTime();
}

// An unset duration is worked out on each call from the file's stop time and the effective start:
// stop 10 and start 3 give 7. Moving the start therefore changes it without a write to mDuration.
double TPSong::duration() const
{
    return mDuration != kUnset ? mDuration : stopTime() - startTime();
}

TCMontage* TPSong::montage() const
{
    return mParentPlaylist ? mParentPlaylist->montage() : nullptr;
}

void TPSong::adjustPlaylistDuration(double delta)
{
    if (mParentPlaylist)
        mParentPlaylist->setDuration(mParentPlaylist->duration() + delta);
}

void TPSong::setDuration(double seconds)
{
    // The undo runs this same setter, so it corrects the playlist's total and the model song as
    // well as the field.
    TPRegisterUndo(undoManager(), *this, [old = mDuration](TPSong& song) { song.setDuration(old); });
    if (seconds != kUnset && safeTiming()) {
        const double file = maxDuration();
        // With a 10 s file and start 4, asking for 8 would end at 12, so 6 is stored. kUnset skips
        // the test because it is a marker, not a length.
        if (file < startTime() + seconds)
            seconds = file - startTime();
    }
    // Read through duration() rather than mDuration, so that going to or from unset gives a true
    // difference: with file times 0 to 10, setting 6 on an unset duration passes -4, and unsetting
    // it again passes +4.
    const double old = duration();
    {
        ChangeGuard guard(*this, "duration");
        mDuration = seconds;
    }
    // Done before the lock below is taken, because the playlist's setter does its own locking for
    // the plug's length and recomputes the document's length outside the lock.
    adjustPlaylistDuration(duration() - old);
    if (mModelSong) {
        TPMontageLock lock(montage());
        if (seconds != kUnset)
            mModelSong->setDuration(seconds);
        else
            mModelSong->undefineDuration();
    }
}

void TPSong::setStartTime(double seconds)
{
    TPRegisterUndo(undoManager(), *this, [old = mStartTime](TPSong& song) { song.setStartTime(old); });
    const bool safe = safeTiming();
    if (safe && seconds != kUnset) {
        const double file = maxDuration();
        if (seconds > file)
            seconds = file;
    }
    const double old = duration();
    {
        ChangeGuard guard(*this, "startTime");
        mStartTime = seconds;
    }
    if (mDuration != kUnset) {
        // A stored duration stays fixed when the start moves, so its end may pass the file's: in a
        // 10 s file with duration 6, start 7 would end at 13, and the duration is cut to 3.
        // setDuration then updates the total and the model song itself.
        if (safe && duration() + startTime() > maxDuration())
            setDuration(maxDuration() - startTime());
    } else {
        // An unset duration follows the start time: the playlist's total
        // follows it too, with or without safe timing.
        willChangeValueForKey("duration");
        // With stop time 10, moving the start from 0 to 3 shortens the effective duration from 10
        // to 7 and passes -3.
        adjustPlaylistDuration(duration() - old);
        didChangeValueForKey("duration");
    }
    if (mModelSong) {
        TPMontageLock lock(montage());
        if (seconds != kUnset)
            mModelSong->setStartTime(seconds);
        else
            mModelSong->undefineStartTime();
    }
}

void TPSong::setPath(const std::optional<fnd::String>& path)
{
    TPRegisterUndo(undoManager(), *this, [old = mPath](TPSong& song) { song.setPath(old); });
    {
        ChangeGuard guard(*this, "path");
        mPath = path;
    }
    // Duration goes first: once it is unset, setStartTime takes its unset branch and does not
    // measure the previous file's duration against the new file.
    setDuration(kUnset);
    setStartTime(kUnset);
    // The montage supplies the asset, so a bound song is not enough; without a montage the model
    // song keeps its current asset.
    if (TCMontage* model = montage(); mModelSong && model) {
        TPMontageLock lock(model);
        mModelSong->setAsset(model->audioAssetForFileAtPath(mPath));
    }
}

void TPSong::setAudioVolume(double volume)
{
    TPRegisterUndo(undoManager(), *this, [old = mVolume](TPSong& song) { song.setAudioVolume(old); });
    {
        ChangeGuard guard(*this, "audioVolume");
        mVolume = volume;
    }
    // Unset reads 1.0: the model goes back to its own default, so the show
    // does not keep playing the volume that was undone.
    if (mModelSong) {
        TPMontageLock lock(montage());
        mModelSong->setVolume(volume == kUnset ? 1.0f : static_cast<float>(volume));
    }
}

void TPSong::setFadeInDuration(double seconds)
{
    TPRegisterUndo(undoManager(), *this, [old = mFadeInDuration](TPSong& song) { song.setFadeInDuration(old); });
    {
        ChangeGuard guard(*this, "fadeInDuration");
        mFadeInDuration = seconds;
    }
    if (mModelSong) {
        TPMontageLock lock(montage());
        mModelSong->setFadeInDuration(seconds);
    }
}

void TPSong::setFadeOutDuration(double seconds)
{
    TPRegisterUndo(undoManager(), *this, [old = mFadeOutDuration](TPSong& song) { song.setFadeOutDuration(old); });
    {
        ChangeGuard guard(*this, "fadeOutDuration");
        mFadeOutDuration = seconds;
    }
    if (mModelSong) {
        TPMontageLock lock(montage());
        mModelSong->setFadeOutDuration(seconds);
    }
}

// Taken from the model song, not looked up in the playlist's list, so a song in an unbound
// playlist also gives -1.
int64_t TPSong::index() const
{
    return mModelSong ? static_cast<int64_t>(mModelSong->index()) : -1;
}

fnd::Ref<fnd::scripting::IndexSpecifier> TPSong::objectSpecifier() const
{
    const int64_t position = index();
    if (position < 0)
        return nullptr;
    return fnd::scripting::IndexSpecifier::create(fnd::String("playlist"), nullptr, fnd::String("songs"), position,
        fnd::String("song"));
}

void TPSong::setParentPlaylist(TPAudioPlaylist* playlist)
{
    // Checked before the assignment, so a raised exception leaves the old link in place. Moving a
    // song to another playlist takes a call with null first.
    TPCheckOneParent(mParentPlaylist, playlist, TPChildKind::Song);
    mParentPlaylist = playlist;
}

void TPSong::setSong(fnd::Ref<TCSong> song)
{
    mModelSong = std::move(song);
    if (!mModelSong)
        return;
    // The montage comes from the playlist link, so the song needs its parent before it is bound.
    TPMontageLock lock(montage());
    // Unset values are not written, and nothing is undefined here: a model song that already has
    // its own volume or times keeps them. Fades have no unset state and are written each time.
    if (mVolume != kUnset)
        mModelSong->setVolume(static_cast<float>(mVolume));
    if (mStartTime != kUnset)
        mModelSong->setStartTime(mStartTime);
    if (mDuration != kUnset)
        mModelSong->setDuration(mDuration);
    mModelSong->setFadeInDuration(mFadeInDuration);
    mModelSong->setFadeOutDuration(mFadeOutDuration);
}

// Fields whose model value is undefined keep what they held, and mPath is not read from the model
// song at all.
void TPSong::recreateWithSong(fnd::Ref<TCSong> song)
{
    mModelSong = std::move(song);
    if (!mModelSong)
        return;
    if (mModelSong->volume() != 1.0f)
        mVolume = mModelSong->volume();
    if (mModelSong->durationIsDefined())
        mDuration = mModelSong->duration();
    if (mModelSong->startTimeIsDefined())
        mStartTime = mModelSong->startTime();
    mFadeInDuration = mModelSong->fadeInDuration();
    mFadeOutDuration = mModelSong->fadeOutDuration();
}

// Copies the stored values, so an unset time in the copy still follows the file. The playlist link
// stays null, which lets the copy be added to a playlist at once.
fnd::Ref<fnd::Object> TPSong::copy() const
{
    auto song = fnd::make<TPSong>();
    song->mPath = mPath;
    song->mDuration = mDuration;
    song->mStartTime = mStartTime;
    song->mVolume = mVolume;
    song->mFadeInDuration = mFadeInDuration;
    song->mFadeOutDuration = mFadeOutDuration;
    return song;
}

void TPSong::encodeWithCoder(fnd::Coder& coder) const
{
    // The volume is narrowed to float: 0.7 loses digits, but -1 is exact and still equals kUnset
    // when read back.
    auto attributes = fnd::Dictionary::createMutable({
        { fnd::Value("duration"), fnd::Value(mDuration) },
        { fnd::Value("startTime"), fnd::Value(mStartTime) },
        { fnd::Value("audioVolume"), fnd::Value(static_cast<float>(mVolume)) },
        { fnd::Value("fadeInDuration"), fnd::Value(mFadeInDuration) },
        { fnd::Value("fadeOutDuration"), fnd::Value(mFadeOutDuration) },
    });
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(attributes)), "attributes");
    if (mPath)
        coder.encodeObject(fnd::Value(*mPath), "path");
}

bool TPSong::initWithCoder(fnd::Coder& coder)
{
    auto attributes = coder.decodeObject("attributes").as<fnd::Dictionary>();
    mDuration = TPArchivedDouble(attributes.get(), "duration");
    mStartTime = TPArchivedDouble(attributes.get(), "startTime");
    mVolume = TPArchivedDouble(attributes.get(), "audioVolume");
    mFadeInDuration = TPArchivedDouble(attributes.get(), "fadeInDuration");
    mFadeOutDuration = TPArchivedDouble(attributes.get(), "fadeOutDuration");
    fnd::Value path = coder.decodeObject("path");
    // The path is encoded only when there is one, so an absent key is normal and leaves mPath
    // empty.
    if (path.isString())
        mPath = path.stringValue();
    return true;
}
