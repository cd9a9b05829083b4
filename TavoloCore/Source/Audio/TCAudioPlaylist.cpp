// TCAudioPlaylist: ordered songs and the playlist's sound envelope.

#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Audio/TCSong.hpp"
#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"
#include "TavoloCore/Source/Imprints/TCObjectKeys.hpp"
#include "TavoloCore/Source/Objects/TCModelSupport.hpp"

#include "fnd/ClassInfo.hpp"

namespace {

// Keeps the songs of a playlist in order, together with its volume, fade and duck settings, and
// tells observers when the resulting sound has changed. Songs enter through insertSongsForAssets
// or initWithImprint, which link them to the playlist before handing them to mSongs. Changes of an
// observed song's built keys come back through observeValueForKeyPath and are repeated as changes
// of the playlist, so an observer of the playlist need not follow each song. Observing and
// unobserving use the key table below and must stay paired.
constexpr const char* kPlaylistSongKeys[] = { "builtVolume", "builtAudio" };

void setUpTCAudioPlaylistClass(fnd::ClassBuilder<TCAudioPlaylist>& builder)
{
    // The built keys and audioNoVolume carry no value; they exist to be observed. Setting "volume"
    // touches "builtVolume" and, through it, "builtAudio". "audioNoVolume" depends on the song
    // order alone, so its observers are spared changes of volume, fades and ducking.
    builder
        .property("songs", tc::detail::readOnlyProperty<TCAudioPlaylist>([](const TCAudioPlaylist& self) {
            auto songs = self.songs();
            return fnd::Set::create(std::vector<fnd::Value>(songs.begin(), songs.end()));
        }))
        .property("orderedSongs", tc::detail::readOnlyProperty<TCAudioPlaylist>([](const TCAudioPlaylist& self) {
            auto ordered = self.orderedSongs();
            return fnd::Array::create(std::vector<fnd::Value>(ordered->begin(), ordered->end()));
        }))
        .property("volume", &TCAudioPlaylist::volume, &TCAudioPlaylist::setVolume)
        .property("fadeInDuration", &TCAudioPlaylist::fadeInDuration, &TCAudioPlaylist::setFadeInDuration)
        .property("fadeOutDuration", &TCAudioPlaylist::fadeOutDuration, &TCAudioPlaylist::setFadeOutDuration)
        .property("duckLevel", &TCAudioPlaylist::duckLevel, &TCAudioPlaylist::setDuckLevel)
        .property("duckInDuration", &TCAudioPlaylist::duckInDuration, &TCAudioPlaylist::setDuckInDuration)
        .property("duckOutDuration", &TCAudioPlaylist::duckOutDuration, &TCAudioPlaylist::setDuckOutDuration)
        .property("builtVolume", tc::detail::noValueProperty())
        .property("builtAudio", tc::detail::noValueProperty())
        .property("audioNoVolume", tc::detail::noValueProperty())
        .dependentKeys("orderedSongs", { "songs" })
        .dependentKeys("builtVolume",
            { "volume", "fadeInDuration", "fadeOutDuration", "duckLevel", "duckInDuration", "duckOutDuration" })
        .dependentKeys("builtAudio", { "orderedSongs", "builtVolume" })
        .dependentKeys("audioNoVolume", { "orderedSongs" });
}

} // namespace

FND_DEFINE_CLASS(TCAudioPlaylist, setUpTCAudioPlaylistClass)

TCAudioPlaylist::~TCAudioPlaylist() = default;

TCAudioPlaylist::TCAudioPlaylist()
    : mSongs(*this, "songs", "orderedSongs")
{
}

std::vector<fnd::Ref<TCSong>> TCAudioPlaylist::songs() const { return mSongs.members(); }
size_t TCAudioPlaylist::countOfSongs() const { return mSongs.count(); }
TCAudioPlaylist::SongArray TCAudioPlaylist::orderedSongs() const { return mSongs.ordered(); }
fnd::Ref<TCSong> TCAudioPlaylist::songAtIndex(size_t position) const { return mSongs.memberAtIndex(position); }

void TCAudioPlaylist::observeSong(TCSong& song)
{
    // No values are requested with the notice, since observeValueForKeyPath ignores the change
    // record.
    for (const char* key : kPlaylistSongKeys)
        song.addObserver(*this, key, fnd::ObservingOptions::None);
}

void TCAudioPlaylist::unobserveSong(TCSong& song)
{
    for (const char* key : kPlaylistSongKeys)
        song.removeObserver(*this, key);
}

std::vector<fnd::Ref<TCSong>> TCAudioPlaylist::insertSongsForAssets(const std::vector<fnd::Ref<TCAssetAudio>>& assets,
    size_t position)
{
    // A position equal to the count is allowed and appends.
    if (position > mSongs.count()) {
        tc::detail::assertFailure("(inIndex <= countOfSongs)");
        return {};
    }
    // Every asset is checked before the first song is made, so one null asset or one from another
    // montage rejects the whole call with nothing to undo.
    for (const auto& asset : assets)
        if (!asset || asset->montage() != montage()) {
            tc::detail::assertFailure("(inAsset.montage == mMontage)");
            return {};
        }
    std::vector<fnd::Ref<TCSong>> built;
    for (size_t i = 0; i < assets.size(); ++i) {
        fnd::Ref<TCSong> song = tcMakeFromScratch<TCSong>(montage());
        song->setAsset(assets[i]);
        // Indices are given before insertion: three assets at position 2 get 2, 3 and 4.
        song->setIndex(static_cast<uint32_t>(position + i));
        song->setAudioPlaylistIfAudioPlaylistSong(this);
        observeSong(*song);
        built.push_back(std::move(song));
    }
    if (!mSongs.insert(built, position)) {
        // The set refused the songs, so the steps above are undone. Observation ends first, so
        // that demolishing a song sends no notice to this playlist.
        for (const auto& song : built) {
            unobserveSong(*song);
            song->demolish();
        }
        return {};
    }
    return built;
}

fnd::Ref<TCSong> TCAudioPlaylist::insertSongForAsset(const fnd::Ref<TCAssetAudio>& asset, size_t position)
{
    auto built = insertSongsForAssets({ asset }, position);
    // Null stands for any refusal, such as a null asset or a position beyond the end.
    return built.empty() ? nullptr : built.front();
}

std::vector<fnd::Ref<TCSong>> TCAudioPlaylist::addSongsForAssets(const std::vector<fnd::Ref<TCAssetAudio>>& assets)
{
    return insertSongsForAssets(assets, mSongs.count());
}

fnd::Ref<TCSong> TCAudioPlaylist::addSongForAsset(const fnd::Ref<TCAssetAudio>& asset)
{
    return insertSongForAsset(asset, mSongs.count());
}

std::vector<fnd::Ref<TCSong>> TCAudioPlaylist::removeSongsAtIndices(const fnd::IndexSet& positions)
{
    // The first callback stops observing a song and the second clears its link to this playlist.
    // The songs are not demolished here; they are returned to the caller, who may go on using
    // them.
    return mSongs.remove(
        positions, [this](TCSong& song) { unobserveSong(song); },
        [](TCSong& song) { song.setAudioPlaylistIfAudioPlaylistSong(nullptr); });
}

std::vector<fnd::Ref<TCSong>> TCAudioPlaylist::removeAllSongs()
{
    return removeSongsAtIndices(fnd::IndexSet(fnd::Range { 0, mSongs.count() }));
}

bool TCAudioPlaylist::moveSongsAtIndices(const fnd::IndexSet& positions, size_t destination)
{
    if (!mSongs.move(positions, destination)) {
        // The set decides whether the move is possible; this reports a refusal. By the message,
        // the destination plus the number of moved songs may not exceed the count: with 5 songs
        // and 2 moved, 3 is the last destination.
        tc::detail::assertFailure("((inIndex + [inIndexes count]) <= countOfSongs)");
        return false;
    }
    return true;
}

void TCAudioPlaylist::setVolume(float volume)
{
    // The guard opens before the field is written, so the change encloses the write. There is no
    // test for an equal value: setting the same volume again still counts as a change and reaches
    // the dependent keys. The other setters work the same way.
    ChangeGuard guard(*this, "volume");
    mVolume = volume;
}

void TCAudioPlaylist::setFadeInDuration(double seconds)
{
    ChangeGuard guard(*this, "fadeInDuration");
    // Stored as given; imprint leaves out a duration of 0 or less, so a negative one is read back
    // as 0.
    mFadeInDuration = seconds;
}

void TCAudioPlaylist::setFadeOutDuration(double seconds)
{
    ChangeGuard guard(*this, "fadeOutDuration");
    mFadeOutDuration = seconds;
}

void TCAudioPlaylist::setDuckLevel(float level)
{
    ChangeGuard guard(*this, "duckLevel");
    mDuckLevel = level;
}

void TCAudioPlaylist::setDuckInDuration(double seconds)
{
    ChangeGuard guard(*this, "duckInDuration");
    mDuckInDuration = seconds;
}

void TCAudioPlaylist::setDuckOutDuration(double seconds)
{
    ChangeGuard guard(*this, "duckOutDuration");
    mDuckOutDuration = seconds;
}

void TCAudioPlaylist::observeValueForKeyPath(std::string_view keyPath, fnd::Object& object, const fnd::Change*, void*)
{
    // Notices from objects other than songs are ignored.
    if (!dynamic_cast<TCSong*>(&object))
        return;
    std::string key(keyPath);
    // The song has already changed, so the pair encloses nothing and merely passes the news on.
    // The song's key is reused as the playlist's own, so any key added to kPlaylistSongKeys needs
    // a property of the same name here.
    willChangeValueForKey(key);
    didChangeValueForKey(key);
}

void TCAudioPlaylist::demolish()
{
    // The same test as in initWithImprint, which observes the songs it reads just when the
    // playlist has an object id. It is taken before the base class is demolished.
    bool live = objectID().has_value();
    mSongs.demolish([&](TCSong& song) {
        if (live)
            unobserveSong(song);
        song.demolish();
    });
    mContainer = nullptr;
    TCObject::demolish();
}

fnd::Ref<fnd::Dictionary> TCAudioPlaylist::imprint() const
{
    fnd::Ref<fnd::Dictionary> result = TCObject::imprint();
    auto put = [&](const char* key, const fnd::Value& value) { result->setObject(value, tc::detail::imprintKey(key)); };
    // The songs are written even when there are none, unlike the settings below, which are left
    // out at their defaults.
    put(kTCObjectKeyAudioPlaylistSongs, fnd::Value(tc::detail::imprintsOf(songs())));
    if (mVolume != 1.0f)
        put(kTCObjectKeyAudioPlaylistVolume, fnd::Value(static_cast<double>(mVolume)));
    if (mFadeInDuration > 0)
        put(kTCObjectKeyAudioPlaylistFadeInDuration, fnd::Value(mFadeInDuration));
    if (mFadeOutDuration > 0)
        put(kTCObjectKeyAudioPlaylistFadeOutDuration, fnd::Value(mFadeOutDuration));
    if (mDuckLevel != 1.0f)
        put(kTCObjectKeyAudioPlaylistDuckLevel, fnd::Value(static_cast<double>(mDuckLevel)));
    if (mDuckInDuration > 0)
        put(kTCObjectKeyAudioPlaylistDuckInDuration, fnd::Value(mDuckInDuration));
    if (mDuckOutDuration > 0)
        put(kTCObjectKeyAudioPlaylistDuckOutDuration, fnd::Value(mDuckOutDuration));
    return result;
}

bool TCAudioPlaylist::initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage)
{
    if (!TCObject::initWithImprint(imprint, montage))
        return false;
    std::string_view name = className();
    // The fallback for a missing key has to match what imprint leaves out: 1.0 for volume and duck
    // level, 0 for durations. Changing a default on one side alone would alter saved playlists on
    // reading.
    auto real = [&](const char* key, double missing) { return tc::detail::imprintReal(imprint, key, name).value_or(missing); };
    auto read = tc::detail::readChildImprints<TCSong>(imprint, kTCObjectKeyAudioPlaylistSongs, montage, name);
    // Done before the songs are linked and inserted, so they enter the set with their final
    // numbers.
    tc::detail::renumberReadMembers(read);
    bool live = objectID().has_value();
    for (const auto& song : read) {
        song->setAudioPlaylistIfAudioPlaylistSong(this);
        if (live)
            observeSong(*song);
    }
    mSongs.insert(read, 0);
    // The settings are written to the fields directly, so loading opens no change for them as the
    // setters would.
    mVolume = static_cast<float>(real(kTCObjectKeyAudioPlaylistVolume, 1.0));
    mFadeInDuration = real(kTCObjectKeyAudioPlaylistFadeInDuration, 0);
    mFadeOutDuration = real(kTCObjectKeyAudioPlaylistFadeOutDuration, 0);
    mDuckLevel = static_cast<float>(real(kTCObjectKeyAudioPlaylistDuckLevel, 1.0));
    mDuckInDuration = real(kTCObjectKeyAudioPlaylistDuckInDuration, 0);
    mDuckOutDuration = real(kTCObjectKeyAudioPlaylistDuckOutDuration, 0);
    return true;
}
