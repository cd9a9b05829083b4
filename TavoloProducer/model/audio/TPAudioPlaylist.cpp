/*
 * Keeps an ordered list of songs with its total length, fades and ducking, and mirrors them into a
 * model playlist and a plug once these are set. List edits run through mSongs with the hooks from
 * songHooks, then through setDuration, which passes the new length to the plug and the document.
 * The setters register undo, change the field and write the model under the montage lock.
 * setAudioPlaylist pushes this state into the model, recreateFromPlaylist reads it from there, and
 * initWithCoder restores it from an archive; the last two assign fields directly, without undo.
 */
#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"

#include "fnd/ClassInfo.hpp"

#include "TavoloProducer/model/base/TPArchiving.hpp"
#include "TavoloProducer/model/base/TPDocumentServices.hpp"
#include "TavoloProducer/model/base/TPManyToOneException.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/base/TPUndo.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"

#include "fnd/Array.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kBackgroundAudioPlugID = "backgroundAudio";

void setUpTPAudioPlaylistClass(fnd::ClassBuilder<TPAudioPlaylist>& builder)
{
    // Changes of the song list have to be announced by hand, as moveSongsFromIndicesToIndex does
    // around its move.
    builder.manualNotification("songs");
}

} // namespace

FND_DEFINE_CLASS(TPAudioPlaylist, setUpTPAudioPlaylistClass)

TPAudioPlaylist::~TPAudioPlaylist()
{
    cleanup();
}

fnd::Ref<TPAudioPlaylist> TPAudioPlaylist::audioPlaylist()
{
    return fnd::make<TPAudioPlaylist>();
}

// Answers a document only when the direct parent is one. parentDocument asks the parent for its
// document instead, so a playlist of another owner still gets undo but does not touch the
// document's length or looping.
TPDocumentServices* TPAudioPlaylist::ownerDocument() const
{
    return dynamic_cast<TPDocumentServices*>(mParent);
}

TPDocumentServices* TPAudioPlaylist::parentDocument() const
{
    return mParent ? mParent->documentForAudio() : nullptr;
}

fnd::UndoManager* TPAudioPlaylist::undoManager() const
{
    TPDocumentServices* doc = parentDocument();
    return doc ? doc->documentUndoManager() : nullptr;
}

bool TPAudioPlaylist::isBackgroundPlug() const
{
    // The cast gives null for a missing plug as well as for another kind of plug, so both answer
    // false.
    auto* parallel = dynamic_cast<TCPlugParallel*>(mPlug.get());
    if (!parallel)
        return false;
    auto identifier = parallel->idInSupercontainer();
    return identifier && *identifier == fnd::String(kBackgroundAudioPlugID);
}

// Gives one asset per song in the same order, so results can be matched to songs by index. The
// montage must be set; the caller checks that.
std::vector<fnd::Ref<TCAssetAudio>> TPAudioPlaylist::assetsOf(const std::vector<fnd::Ref<TPSong>>& songs) const
{
    std::vector<fnd::Ref<TCAssetAudio>> assets;
    for (const auto& song : songs)
        assets.push_back(mMontage->audioAssetForFileAtPath(song->path()));
    return assets;
}

TPChildListHooks<TPAudioPlaylist, TPSong> TPAudioPlaylist::songHooks(size_t)
{
    TPChildListHooks<TPAudioPlaylist, TPSong> hooks;
    hooks.key = "songs";
    hooks.kind = TPChildKind::Song;
    hooks.hasParent = [](const TPSong& song) { return song.parentPlaylist() != nullptr; };
    hooks.attach = [this](TPSong& song) { song.setParentPlaylist(this); };
    // Without both a model playlist and a montage no bind hook is set: the songs then only get
    // their parent, and setAudioPlaylist links them to the model later.
    if (mModelPlaylist && mMontage)
        hooks.bind = [this](TPSong& song, size_t position) {
            // The model song goes in at the position the song has in this list, which keeps both
            // orders alike; removals and moves use the same indexes on both.
            song.setSong(mModelPlaylist->insertSongForAsset(mMontage->audioAssetForFileAtPath(song.path()), position));
        };
    hooks.detach = [](TPSong& song) {
        song.setParentPlaylist(nullptr);
        song.setSong(nullptr);
    };
    // These are the playlist's own methods and not raw list edits, so an edit made through them
    // also corrects the duration.
    hooks.removeAtIndices = &TPAudioPlaylist::removeSongsAtIndices;
    hooks.insertAtIndex = &TPAudioPlaylist::insertSongsAtIndex;
    hooks.montage = mMontage;
    return hooks;
}

void TPAudioPlaylist::addSong(const fnd::Ref<TPSong>& song)
{
    insertSongsAtIndex({ song }, static_cast<int64_t>(mSongs.count()));
}

void TPAudioPlaylist::addSongs(const std::vector<fnd::Ref<TPSong>>& songs)
{
    insertSongsAtIndex(songs, static_cast<int64_t>(mSongs.count()));
}

void TPAudioPlaylist::insertSongsAtIndex(const std::vector<fnd::Ref<TPSong>>& songs, int64_t index)
{
    // The insert comes before any change of the length, so if it throws, the duration stays as it
    // was.
    mSongs.insert(*this, songHooks(0), undoManager(), songs, index);
    // The new length is the old one plus the added songs: 100 seconds with songs of 30 and 20
    // become 150.
    double total = mDuration;
    for (const auto& song : songs)
        total += song->duration();
    setDuration(total);
}

void TPAudioPlaylist::removeSongsAtIndices(const fnd::IndexSet& indexes)
{
    if (mSongs.empty() || indexes.isEmpty())
        return;
    // The songs' lengths are read before the removal, because afterwards the indexes no longer
    // point at them. Indexes past the end take nothing off.
    double total = mDuration;
    for (size_t index : indexes.indexes())
        if (index < mSongs.count())
            total -= mSongs.items()[index]->duration();
    // The model is changed only when the highest index is within the list, and before the list
    // itself, whose detach hook drops the songs' links to their model songs.
    if (mModelPlaylist && indexes.lastIndex() < mSongs.count()) {
        TPMontageLock lock(mMontage);
        mModelPlaylist->removeSongsAtIndices(indexes);
    }
    mSongs.remove(*this, songHooks(0), undoManager(), indexes);
    // Subtracting rounded numbers can end slightly below zero, so the length is held at 0.
    setDuration(std::max(0.0, total));
}

void TPAudioPlaylist::removeAllSongs()
{
    if (!mSongs.empty())
        removeSongsAtIndices(fnd::IndexSet(fnd::Range { 0, mSongs.count() }));
}

void TPAudioPlaylist::removeObjectFromSongsAtIndex(int64_t index)
{
    // The signed index goes through at() first; cast to size_t, a negative one would turn into a
    // huge position.
    mSongs.at(index);
    removeSongsAtIndices(fnd::IndexSet(static_cast<size_t>(index)));
}

// Made of a removal and an insertion, so the duration is updated twice. Replacing the last of
// three songs removes index 2 and then inserts at 2, which is the end of the shortened list.
void TPAudioPlaylist::replaceObjectInSongsAtIndex(int64_t index, const fnd::Ref<TPSong>& song)
{
    removeObjectFromSongsAtIndex(index);
    insertObjectInSongsAtIndex(song, index);
}

fnd::Value TPAudioPlaylist::valueForKey(std::string_view key) const
{
    if (key == "songs") {
        // A new array is built for each call, so a caller who changes it does not change the
        // playlist.
        auto array = fnd::Array::createMutable();
        for (const auto& song : mSongs.items())
            array->addObject(fnd::Value(fnd::Ref<fnd::Object>(song)));
        return fnd::Value(fnd::Ref<fnd::Object>(array));
    }
    return fnd::Object::valueForKey(key);
}

void TPAudioPlaylist::moveSongsFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index)
{
    willChangeValueForKey("songs");
    {
        // One lock covers both lists, so they change order together. The total length does not
        // depend on the order and is left alone.
        TPMontageLock lock(mMontage);
        mSongs.move(indexes, index, TPMoveTarget::ShortenedList);
        if (mModelPlaylist)
            mModelPlaylist->moveSongsAtIndices(indexes, static_cast<size_t>(index));
    }
    didChangeValueForKey("songs");
}

void TPAudioPlaylist::setDuration(double seconds)
{
    // An infinite or undefined length would spread through each later sum built on mDuration, so
    // it becomes 0 here.
    if (!std::isfinite(seconds))
        seconds = 0;
    TPDocumentServices* doc = ownerDocument();
    // The background plug follows its looping mode's table on every change
    // (loops x length); in mode 5 it follows the video instead, which the
    // document's looping setup writes. Leaving it alone in modes 0 and 4 as
    // well kept a stale length there: music added after the setup was cut.
    const bool documentGoverns = doc && mPlug && doc->loopingMode() == 5 && isBackgroundPlug();
    if (mPlug && !documentGoverns) {
        TPMontageLock lock(mMontage);
        // The plug runs for all loops: 2 loops of 90 seconds give 180. A negative product is
        // raised to 0.
        mPlug->setMainDuration(std::max(0.0, mPlug->numberOfLoops() * seconds));
    }
    {
        // The inner block ends the guard before the document is asked to reset its length, so by
        // then the plug and the field both hold their new values.
        ChangeGuard guard(*this, "duration");
        mDuration = seconds;
    }
    if (doc)
        doc->resetDuration();
}

void TPAudioPlaylist::setFadeInDuration(double seconds)
{
    // The old value is captured before the change. Undo calls this same setter, which registers
    // the opposite step, restores the field and updates the model again. The other fade and duck
    // setters work alike.
    TPRegisterUndo(undoManager(), *this, [old = mFadeInDuration](TPAudioPlaylist& p) { p.setFadeInDuration(old); });
    {
        ChangeGuard guard(*this, "fadeInDuration");
        mFadeInDuration = seconds;
    }
    // With no model playlist the value just stays in the field; setAudioPlaylist writes it when
    // one arrives.
    if (mModelPlaylist) {
        TPMontageLock lock(mMontage);
        mModelPlaylist->setFadeInDuration(seconds);
    }
}

void TPAudioPlaylist::setFadeOutDuration(double seconds)
{
    TPRegisterUndo(undoManager(), *this, [old = mFadeOutDuration](TPAudioPlaylist& p) { p.setFadeOutDuration(old); });
    {
        ChangeGuard guard(*this, "fadeOutDuration");
        mFadeOutDuration = seconds;
    }
    // The background plug's fade-out is also kept by the document, so it is passed on there when
    // the document is the direct owner.
    if (isBackgroundPlug())
        if (TPDocumentServices* doc = ownerDocument())
            doc->setAudioFadeOutDuration(seconds);
    if (mModelPlaylist) {
        TPMontageLock lock(mMontage);
        mModelPlaylist->setFadeOutDuration(seconds);
    }
}

void TPAudioPlaylist::setDuckInDuration(double seconds)
{
    TPRegisterUndo(undoManager(), *this, [old = mDuckInDuration](TPAudioPlaylist& p) { p.setDuckInDuration(old); });
    {
        ChangeGuard guard(*this, "duckInDuration");
        mDuckInDuration = seconds;
    }
    if (mModelPlaylist) {
        TPMontageLock lock(mMontage);
        mModelPlaylist->setDuckInDuration(seconds);
    }
}

void TPAudioPlaylist::setDuckOutDuration(double seconds)
{
    TPRegisterUndo(undoManager(), *this, [old = mDuckOutDuration](TPAudioPlaylist& p) { p.setDuckOutDuration(old); });
    {
        ChangeGuard guard(*this, "duckOutDuration");
        mDuckOutDuration = seconds;
    }
    if (mModelPlaylist) {
        TPMontageLock lock(mMontage);
        mModelPlaylist->setDuckOutDuration(seconds);
    }
}

void TPAudioPlaylist::setDuckLevel(double level)
{
    TPRegisterUndo(undoManager(), *this, [old = mDuckLevel](TPAudioPlaylist& p) { p.setDuckLevel(old); });
    {
        ChangeGuard guard(*this, "duckLevel");
        mDuckLevel = level;
    }
    if (mModelPlaylist) {
        TPMontageLock lock(mMontage);
        // The model takes single precision; the field keeps the full value.
        mModelPlaylist->setDuckLevel(static_cast<float>(level));
    }
}

void TPAudioPlaylist::setParentObject(TPAudioSupport* owner)
{
    // The check runs before the assignment, so if it throws, the old parent stays in place.
    TPCheckOneParent(mParent, owner, TPChildKind::Playlist);
    mParent = owner;
}

// Binds to a model playlist and makes it match this one: the songs and settings here win over what
// the model held. The montage must already be set, since the assets come from it.
void TPAudioPlaylist::setAudioPlaylist(fnd::Ref<TCAudioPlaylist> playlist)
{
    TPMontageLock lock(mMontage);
    mModelPlaylist = std::move(playlist);
    if (!mModelPlaylist || !mMontage) {
        // With no model or no montage to bind to, the songs must not keep links to the former
        // model songs.
        for (const auto& song : mSongs.items())
            song->setSong(nullptr);
        return;
    }
    mModelPlaylist->removeAllSongs();
    auto modelSongs = mModelPlaylist->addSongsForAssets(assetsOf(mSongs.items()));
    const auto& songs = mSongs.items();
    // Songs and model songs are paired by index. The loop stops at the shorter list, so a song the
    // model gave no partner is passed over.
    for (size_t i = 0; i < songs.size() && i < modelSongs.size(); ++i)
        songs[i]->setSong(modelSongs[i]);
    mModelPlaylist->setFadeInDuration(mFadeInDuration);
    mModelPlaylist->setFadeOutDuration(mFadeOutDuration);
    mModelPlaylist->setDuckInDuration(mDuckInDuration);
    mModelPlaylist->setDuckOutDuration(mDuckOutDuration);
    mModelPlaylist->setDuckLevel(static_cast<float>(mDuckLevel));
}

void TPAudioPlaylist::setPlug(fnd::Ref<TCPlug> plug)
{
    mPlug = std::move(plug);
    // Taking the plug away ends here, without asking the document to reset its length.
    if (!mPlug)
        return;
    {
        TPMontageLock lock(mMontage);
        if (mMontage && isBackgroundPlug())
            mMontage->setAudioFadeOutDuration(mFadeOutDuration);
        // Songs added before the plug was set could not reach it, so it gets the whole length now,
        // by the same loops times length rule as in setDuration.
        mPlug->setMainDuration(std::max(0.0, mPlug->numberOfLoops() * mDuration));
    }
    if (TPDocumentServices* doc = ownerDocument())
        doc->resetDuration();
}

// The opposite direction of setAudioPlaylist: songs, length and settings are taken from the model,
// and the model is not changed here. With null the model link is dropped and the present songs
// stay.
void TPAudioPlaylist::recreateFromPlaylist(fnd::Ref<TCAudioPlaylist> playlist)
{
    mModelPlaylist = std::move(playlist);
    if (!mModelPlaylist)
        return;
    std::vector<fnd::Ref<TPSong>> songs;
    double total = 0;
    const auto ordered = mModelPlaylist->orderedSongs();
    for (const auto& modelSong : *ordered) {
        auto asset = modelSong->asset();
        auto song = TPSong::song();
        // A model song without an asset or path still gets an empty song, so the count and
        // positions stay equal to the model's.
        if (auto path = asset ? asset->path() : std::nullopt)
            song = TPSong::songWithPath(*path);
        song->setParentPlaylist(this);
        song->recreateWithSong(modelSong);
        // The length is read after recreateWithSong, once the song has taken over the model song's
        // state.
        total += song->duration();
        songs.push_back(std::move(song));
    }
    // The old songs (none on a fresh playlist) let go of this playlist first.
    for (const auto& old : mSongs.items()) {
        old->setParentPlaylist(nullptr);
        old->setSong(nullptr);
    }
    mSongs.replaceAll(std::move(songs));
    // Assigned directly and not through setDuration, so neither the plug nor the document is told
    // of the new length; the same goes for the settings below and the model.
    mDuration = std::isfinite(total) ? total : 0;
    mFadeInDuration = mModelPlaylist->fadeInDuration();
    mFadeOutDuration = mModelPlaylist->fadeOutDuration();
    mDuckInDuration = mModelPlaylist->duckInDuration();
    mDuckOutDuration = mModelPlaylist->duckOutDuration();
    mDuckLevel = mModelPlaylist->duckLevel();
}

fnd::String TPAudioPlaylist::description() const
{
    return fnd::String::format("================================ Audio Playlist ================================\n"
                               "\t                   Duration: %f\n"
                               "\t             Count of Songs: %d\n"
                               "\t               Has Playlist: %@\n",
        mDuration, static_cast<int>(mSongs.count()), fnd::String(mModelPlaylist ? "YES" : "NO"));
}

// The copy has no parent, model or plug, so adding its songs registers no undo and touches no
// montage. The duration is not copied: addSongs builds it up from 0.
fnd::Ref<fnd::Object> TPAudioPlaylist::copy() const
{
    auto playlist = fnd::make<TPAudioPlaylist>();
    playlist->mFadeInDuration = mFadeInDuration;
    playlist->mFadeOutDuration = mFadeOutDuration;
    playlist->mDuckInDuration = mDuckInDuration;
    playlist->mDuckOutDuration = mDuckOutDuration;
    playlist->mDuckLevel = mDuckLevel;
    std::vector<fnd::Ref<TPSong>> songs;
    for (const auto& song : mSongs.items())
        songs.push_back(fnd::dynamicRefCast<TPSong>(song->copy()));
    playlist->addSongs(songs);
    return playlist;
}

void TPAudioPlaylist::encodeWithCoder(fnd::Coder& coder) const
{
    auto attributes = fnd::Dictionary::createMutable({
        { fnd::Value("duration"), fnd::Value(mDuration) },
        { fnd::Value("fadeInDuration"), fnd::Value(mFadeInDuration) },
        { fnd::Value("fadeOutDuration"), fnd::Value(mFadeOutDuration) },
        { fnd::Value("duckInDuration"), fnd::Value(mDuckInDuration) },
        { fnd::Value("duckOutDuration"), fnd::Value(mDuckOutDuration) },
        { fnd::Value("duckLevel"), fnd::Value(static_cast<float>(mDuckLevel)) },
    });
    auto songs = fnd::Array::createMutable();
    for (const auto& song : mSongs.items())
        songs->addObject(fnd::Value(fnd::Ref<fnd::Object>(song)));
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(songs)), "songs");
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(attributes)), "attributes");
}

bool TPAudioPlaylist::initWithCoder(fnd::Coder& coder)
{
    auto attributes = coder.decodeObject("attributes").as<fnd::Dictionary>();
    mFadeInDuration = TPArchivedDouble(attributes.get(), "fadeInDuration");
    mFadeOutDuration = TPArchivedDouble(attributes.get(), "fadeOutDuration");
    mDuckInDuration = TPArchivedDouble(attributes.get(), "duckInDuration");
    mDuckOutDuration = TPArchivedDouble(attributes.get(), "duckOutDuration");
    // An archive without a duck level gives 1.0, unlike the fades and duck times above, which name
    // no default here.
    mDuckLevel = TPArchivedDouble(attributes.get(), "duckLevel", 1.0);
    std::vector<fnd::Ref<TPSong>> songs;
    if (auto list = coder.decodeObject("songs").as<fnd::Array>())
        for (size_t i = 0; i < list->count(); ++i)
            if (auto song = list->objectAtIndex(i).as<TPSong>(); song && !song->parentPlaylist()
                && std::find(songs.begin(), songs.end(), song) == songs.end())
                songs.push_back(song);
    // The archived duration is not read; the sum of the accepted songs replaces it, so it fits the
    // list even when entries were skipped.
    double total = 0;
    for (const auto& song : songs) {
        song->setParentPlaylist(this);
        total += song->duration();
    }
    mSongs.replaceAll(std::move(songs));
    // A sum that is negative, infinite or not a number becomes 0.
    mDuration = std::isfinite(total) && total > 0 ? total : 0;
    return true;
}
