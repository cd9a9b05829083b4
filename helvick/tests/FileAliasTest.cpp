// File aliases: resolution after renames, moves and the trash, archives,
// refused records, and alias files as symbolic links.

#include "FilesTestSupport.hpp"

#include "helvick/files/FileAlias.hpp"

#include "fnd/Error.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"

#include <cstdio>

using FileAliasFiles = FilesTempFolder;

namespace {

// Sends the alias through a keyed archive and back, passing FileAlias as the only class to
// unarchive. Null means that archiving gave no data or that the decoded root was not a FileAlias,
// so callers assert on the result before using it.
fnd::Ref<FileAlias> aliasThroughArchive(const FileAlias& alias)
{
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value::retain(&alias));
    if (!data)
        return nullptr;
    return fnd::KeyedUnarchiver::unarchive(*data, { &FileAlias::staticClass() }).as<FileAlias>();
}

} // namespace

TEST_F(FileAliasFiles, FollowsRenamesMovesAndTheTrash)
{
    // The root folder and a missing item both give a null alias, not an alias with an empty path.
    EXPECT_EQ(FileAlias::aliasWithPath("/"), nullptr);
    EXPECT_EQ(FileAlias::aliasWithPath(at("missing")), nullptr);

    const fnd::String original = writeFile("work/a/photo.jpg", "x");
    // The relative name is joined to the base given as the second argument, so path() answers the
    // absolute path.
    auto alias = FileAlias::aliasWithPath("photo.jpg", at("work/a"));
    ASSERT_TRUE(alias);
    EXPECT_EQ(alias->path(), original);

    const fnd::String renamed = at("work/a/renamed.jpg");
    // The rename goes straight to the C library, so the alias is told nothing and path() has to
    // find the item again by itself.
    ASSERT_EQ(std::rename(original.str().c_str(), renamed.str().c_str()), 0);
    EXPECT_EQ(alias->path(), renamed);

    makeFolder("work/b/deeper");
    const fnd::String moved = at("work/b/deeper/moved.jpg");
    ASSERT_EQ(std::rename(renamed.str().c_str(), moved.str().c_str()), 0);
    EXPECT_EQ(alias->path(), moved);
    // Both lookups agree while the item lies in an ordinary folder; they part once it is in the
    // trash.
    EXPECT_EQ(alias->resolvedPath(), moved);

    // The folder it was in goes too: the search starts from what is left.
    ASSERT_EQ(std::rename(at("work/b").str().c_str(), at("work/c").str().c_str()), 0);
    EXPECT_EQ(alias->path(), at("work/c/deeper/moved.jpg"));

    // The archive is made after the moves, and the restored alias has to reach the item at its
    // present place, not at the path it was first made with.
    auto copy = aliasThroughArchive(*alias);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->path(), at("work/c/deeper/moved.jpg"));

    fnd::String trashed;
    ASSERT_TRUE(fnd::FileManager::defaultManager().trashItemAtPath(at("work/c/deeper/moved.jpg"), &trashed));
    // path() follows the item into the trash, while resolvedPath() gives nothing for a trashed
    // item.
    EXPECT_EQ(alias->path(), trashed);
    EXPECT_FALSE(alias->resolvedPath());

    ASSERT_TRUE(fnd::FileManager::defaultManager().removeItemAtPath(trashed));
    EXPECT_FALSE(alias->path());
    // With the item deleted, a base folder that does not exist gives no path either.
    EXPECT_FALSE(alias->pathRelativeTo(at("no/such/base")));
}

TEST_F(FileAliasFiles, ArchivesAndDescriptions)
{
    const fnd::String target = writeFile("doc.txt", "hello");
    auto alias = FileAlias::aliasWithPath(target);
    ASSERT_TRUE(alias);
    auto restored = aliasThroughArchive(*alias);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->path(), target);
    auto copied = fnd::dynamicRefCast<FileAlias>(alias->copy());
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->path(), target);

    auto description = alias->descriptionDictionary();
    ASSERT_TRUE(description);
    EXPECT_EQ(description->count(), 16u);
    EXPECT_EQ(description->objectForKey("targetName").asString(), "doc.txt");
    EXPECT_EQ(description->objectForKey("pathString").asString(), target);
    // Flags are written as the strings YES or NO style, not as numbers, and the file type reads
    // "Invalid" even for this ordinary text file.
    EXPECT_EQ(description->objectForKey("isDirectory").asString(), "NO");
    EXPECT_EQ(description->objectForKey("fileType").asString(), "Invalid");
    EXPECT_TRUE(description->objectForKey("nodeID").isNumber());
    // Only the start is matched, because the address after 0x changes from run to run.
    EXPECT_NE(alias->description().utf8().find("<FileAlias: 0x"), std::string_view::npos);

    // With the item gone every key is still there.
    fnd::FileManager::defaultManager().removeItemAtPath(target);
    EXPECT_EQ(alias->descriptionDictionary()->count(), 16u);
    // Copying needs the item to exist, unlike describing: the copy is null once the file is gone.
    EXPECT_EQ(alias->copy(), nullptr);
}

TEST(FileAliasRecords, BadRecordsAreRefused)
{
    FileAlias::Record record;
    auto valid = fnd::Data::create(nullptr, 0);
    // Zero bytes cannot hold even the four signature letters, so the answer is null.
    EXPECT_EQ(FileAlias::aliasWithRecordData(*valid), nullptr);

    // A well-formed record for "/x", then damaged copies of it.
    std::vector<uint8_t> good = { 'H', 'V', 'A', 'L', 1, 0, 0, 0 };
    good.resize(48, 0);
    // The path length sits at offset 48 as four bytes, lowest first, and the path starts at 52.
    // Here 2 stands for "/x", which makes 48 + 4 + 2 = 54 bytes.
    good.insert(good.end(), { 2, 0, 0, 0, '/', 'x' });
    ASSERT_TRUE(FileAlias::aliasWithRecordData(*fnd::Data::create(good)));
    // Each case damages a fresh copy of the good bytes, so a refusal can come only from that one
    // change.
    auto damaged = [&](auto change) {
        std::vector<uint8_t> bytes = good;
        change(bytes);
        return FileAlias::aliasWithRecordData(*fnd::Data::create(bytes));
    };
    EXPECT_FALSE(damaged([](auto& b) { b[0] = 'X'; }));
    EXPECT_FALSE(damaged([](auto& b) { b[4] = 2; }));
    // The length must match the remaining bytes exactly: with 2 declared, one byte left is
    // refused, and so are three in the next case.
    EXPECT_FALSE(damaged([](auto& b) { b.pop_back(); }));
    EXPECT_FALSE(damaged([](auto& b) { b.push_back('y'); }));
    // The declared length becomes 4294967295. Adding the 52 bytes before the path in 32 bits would
    // wrap to 51, which is less than the 54 present, so the bounds check must not overflow.
    EXPECT_FALSE(damaged([](auto& b) { b[48] = 0xff; b[49] = 0xff; b[50] = 0xff; b[51] = 0xff; }));
    EXPECT_FALSE(damaged([](auto& b) { b[52] = 'r'; })); // relative
    EXPECT_FALSE(damaged([](auto& b) { b[53] = 0; })); // NUL in the path
    // 0xc3 opens a two-byte sequence, and the record ends before its second byte.
    EXPECT_FALSE(damaged([](auto& b) { b[53] = 0xc3; })); // not UTF-8

    // An archive whose "FileAlias" bytes are refused decodes to nil.
    fnd::KeyedArchiver archiver;
    auto plain = fnd::Dictionary::create({ { "FileAlias", fnd::Data::create("junk", 4) } });
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(plain);
    ASSERT_TRUE(data);
    EXPECT_FALSE(fnd::KeyedUnarchiver::unarchive(*data, { &FileAlias::staticClass() }).as<FileAlias>());
}

TEST_F(FileAliasFiles, AliasFilesAreSymbolicLinks)
{
    auto& manager = fnd::FileManager::defaultManager();
    const fnd::String target = writeFile("real.txt");
    // A relative target is read from the link's own folder. With the next link this makes the
    // chain two, one, real.txt.
    manager.createSymbolicLinkAtPath(at("one"), "real.txt");
    manager.createSymbolicLinkAtPath(at("two"), at("one"));
    // A link can be made before its target exists, which lets the two loop links name each other.
    manager.createSymbolicLinkAtPath(at("loopA"), at("loopB"));
    manager.createSymbolicLinkAtPath(at("loopB"), at("loopA"));
    manager.createSymbolicLinkAtPath(at("dangling"), at("gone"));
    EXPECT_TRUE(FileAlias::isFileAlias(at("two")));
    EXPECT_FALSE(FileAlias::isFileAlias(target));
    EXPECT_FALSE(FileAlias::isFileAlias(at("gone")));
    // The whole chain is followed, not just its first step. A path that is no link comes back
    // unchanged, while a loop or a lost target gives nothing.
    EXPECT_EQ(FileAlias::realPathFromFileAlias(at("two")), target);
    EXPECT_EQ(FileAlias::realPathFromFileAlias(target), target);
    EXPECT_FALSE(FileAlias::realPathFromFileAlias(at("loopA")));
    EXPECT_FALSE(FileAlias::realPathFromFileAlias(at("dangling")));
}
