// XTFileManager's file work, called directly (no thread): copies and moves
// with the name rules, permissions that stay inside the item, links that are
// never followed, blocked paths, deletes, folders and property lists.

#include "FilesTestFolder.hpp"

#include "corwick/files/XTFileManager.hpp"
#include "corwick/files/detail/FileTransfer.hpp"
#include "fnd/Error.hpp"
#include "fnd/Number.hpp"
#include "fnd/PropertyList.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using filestest::contentsOf;
using filestest::present;
using filestest::str;

using Failure = XTFileManager::Failure;

// Uses lstat, so a symbolic link would report its own mode, not its target's. The mask 07777 drops
// the file type bits and keeps the permission, setuid, setgid and sticky bits. A failed lstat
// gives 0, so a missing path fails a comparison with a mode such as 0700.
unsigned modeOf(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// gtest builds the fixture anew for each TEST_F, so files and manager references are not handed
// from one test to the next. The manager's work methods return a Failure that tests true when
// something went wrong, which is why success reads as EXPECT_FALSE throughout. Passing "none"
// leaves the operation's own settings to decide the outcome; tests that need fallback values build
// their own Defaults.
struct Work : ::testing::Test {
    FilesTestFolder dir;
    fnd::Ref<XTFileManager> manager = XTFileManager::create();
    XTFileManager::Defaults none;

    // The path must exist at the time of the call: blocking a missing one succeeds but leaves
    // "changed" false, which would fail the second expectation. Blocking an already blocked path
    // still reports a change, so "changed" does not prove that the list grew.
    void block(const std::string& path)
    {
        auto operation = XTFileOperation::createWithSourcePath(str(path), std::nullopt, kXTFMBlockPathOperation, nullptr);
        bool changed = false;
        EXPECT_FALSE(manager->blockUnblockItem(*operation, none, changed));
        EXPECT_TRUE(changed);
    }
};

// Answers the path filter with an empty Value, which copyMoveItem takes as a refusal of the source
// and reports as kXTFMErrorFilteredPath.
class RefusingDelegate : public fnd::Object, public XTFileManagerDelegate {
public:
    fnd::Value xtFileManagerFilterPath(const fnd::String&) override { return fnd::Value(); }
};

} // namespace

// Both folders hold an "x", so the copy has to pick a free name next to the old file and leave the
// old content and the source as they were.
TEST_F(Work, CopyIntoFolderWithUniqueNameGoesThroughHiddenName)
{
    std::string source = dir.file("a/x", "new");
    dir.file("b/x", "old");
    auto operation = XTFileOperation::createCopyWithSourcePathIntoDestinationPath(str(source), str(dir.path("b")));
    operation->setOptions(kXTFMUniqueNameOption);
    EXPECT_FALSE(manager->copyMoveItem(*operation, none));
    // The operation was given only the folder "b"; the chosen name can be read back from the final
    // destination, which the call fills in.
    EXPECT_EQ(operation->finalDestinationPath(), str(dir.path("b/x (1)")));
    EXPECT_EQ(contentsOf(dir.path("b/x (1)")), "new");
    EXPECT_EQ(contentsOf(dir.path("b/x")), "old");
    EXPECT_EQ(contentsOf(source), "new");
    // The hidden name is the final name with a dot in front, so "x (1)" is built as ".x (1)". It
    // must be gone once the copy has its final name.
    EXPECT_FALSE(present(dir.path("b/.x (1)")));
}

TEST_F(Work, CopyOntoExistingNeedsReplaceOption)
{
    std::string source = dir.file("a/x", "new");
    std::string target = dir.file("b/y", "old");
    auto operation = XTFileOperation::createCopyWithSourcePath(str(source), str(target));
    // With no option set, an occupied target is an error. The code is the plain errno value,
    // although the domain is the OS status one.
    Failure failed = manager->copyMoveItem(*operation, none);
    EXPECT_EQ(failed.code, EEXIST);
    EXPECT_EQ(failed.domain, str("NSOSStatusErrorDomain"));
    EXPECT_EQ(contentsOf(target), "old");
    EXPECT_FALSE(present(dir.path("b/.y"))); // the temporary copy is gone again

    // The same operation object runs again after its failure, so the first attempt must leave
    // nothing behind, neither state nor temporary file, that would stop the second.
    operation->setOptions(kXTFMReplaceExistingOption);
    EXPECT_FALSE(manager->copyMoveItem(*operation, none));
    EXPECT_EQ(contentsOf(target), "new");
}

TEST_F(Work, MoveToMissingFolderNeedsCreateOption)
{
    std::string source = dir.file("a/x", "data");
    auto operation = XTFileOperation::createMoveWithSourcePath(str(source), str(dir.path("c/d/x")));
    Failure failed = manager->copyMoveItem(*operation, none);
    // A missing destination folder is reported as -1, not as an errno value such as ENOENT, so
    // callers cannot treat each code in this domain as an errno.
    EXPECT_EQ(failed.code, -1);
    EXPECT_EQ(failed.domain, str("NSOSStatusErrorDomain"));
    // A refused move must leave the source in place, otherwise the retry below would have nothing
    // to move.
    EXPECT_TRUE(present(source));

    operation->setOptions(kXTFMCreateDestinationOption);
    // Applies to the folder made on the way: "c/d" ends up 0700. The mode of the outer new folder
    // "c" is not checked here.
    operation->setDirPermissions(0700);
    EXPECT_FALSE(manager->copyMoveItem(*operation, none));
    EXPECT_FALSE(present(source));
    EXPECT_EQ(contentsOf(dir.path("c/d/x")), "data");
    EXPECT_EQ(modeOf(dir.path("c/d")), 0700u);
}

TEST_F(Work, MoveFolderUnderNewNameKeepsTree)
{
    dir.file("a/tree/f", "1");
    dir.file("a/tree/sub/g", "2");
    auto operation = XTFileOperation::createMoveWithSourcePath(str(dir.path("a/tree")), str(dir.path("b/renamed")));
    // The move runs without the create option, so "b" has to exist by the time copyMoveItem is
    // called. Building the operation beforehand works because its paths need not exist yet.
    dir.folder("b");
    EXPECT_FALSE(manager->copyMoveItem(*operation, none));
    // Reading a file two levels down shows that the whole tree arrived, not just the top folder.
    EXPECT_EQ(contentsOf(dir.path("b/renamed/sub/g")), "2");
    EXPECT_FALSE(present(dir.path("a/tree")));
    EXPECT_FALSE(present(dir.path("b/.renamed")));
}

// Permissions reach the copied item and its contents only; links inside are
// copied as links and neither followed nor given a mode.
TEST_F(Work, PermissionsStayInsideTheCopiedItem)
{
    // The modes are chosen to differ: the outside file has 0600 and the copy asks for 0644 on
    // files, so a mode change that went through the link would show up here.
    std::string outside = dir.file("outside/secret", "s");
    ::chmod(outside.c_str(), 0600);
    dir.file("src/item/f", "1");
    dir.folder("src/item/sub");
    dir.link("src/item/link", outside);
    // The sibling and the "dst" folder hold the same kind of trap: 0600 against 0644 for the file
    // and 0755 against 0711 for the folder would reveal a mode applied to the destination folder
    // instead of the item.
    std::string sibling = dir.file("dst/sibling", "x");
    ::chmod(sibling.c_str(), 0600);
    ::chmod(dir.path("dst").c_str(), 0755);

    auto operation = XTFileOperation::createCopyWithSourcePathIntoDestinationPath(
        str(dir.path("src/item")), str(dir.path("dst")));
    operation->setFilePermissions(0644);
    operation->setDirPermissions(0711);
    EXPECT_FALSE(manager->copyMoveItem(*operation, none));

    EXPECT_EQ(modeOf(dir.path("dst/item")), 0711u);
    EXPECT_EQ(modeOf(dir.path("dst/item/sub")), 0711u);
    EXPECT_EQ(modeOf(dir.path("dst/item/f")), 0644u);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path("dst/item/link")));
    // The link text is compared unchanged, so the copy still points at the original outside file
    // and not at a path rewritten for "dst".
    EXPECT_EQ(std::filesystem::read_symlink(dir.path("dst/item/link")).string(), outside);
    EXPECT_EQ(modeOf(outside), 0600u);
    EXPECT_EQ(modeOf(sibling), 0600u);
    EXPECT_EQ(modeOf(dir.path("dst")), 0755u);
}

// The destination folder is the source itself, so the copy would land inside the tree being read.
// The unique name option must not turn this into a permitted copy; the answer is EINVAL.
TEST_F(Work, CopyIntoItselfIsRefused)
{
    dir.file("a/f", "1");
    auto operation = XTFileOperation::createCopyWithSourcePathIntoDestinationPath(str(dir.path("a")), str(dir.path("a")));
    operation->setOptions(kXTFMUniqueNameOption);
    EXPECT_EQ(manager->copyMoveItem(*operation, none).code, EINVAL);
    EXPECT_FALSE(present(dir.path("a/a (1)")));
}

TEST(FileTransfer, BlockedPrefixComparesWholeNormalisedComponents)
{
    FilesTestFolder dir;
    dir.folder("a/b/c");
    dir.folder("a/bc");
    // Lets a path reach "a/b" under another name, so comparing the text alone would miss it.
    dir.link("alias", dir.path("a/b"));
    struct Case {
        std::string path;
        bool within;
    } cases[] = {
        { dir.path("a/b"), true },
        { dir.path("a/b/"), true },
        { dir.path("a/b/c"), true },
        { dir.path("a/b/missing/deeper"), true },
        { dir.path("a/bc"), false },
        { dir.path("a/bc/../b/c"), true },
        { dir.path("a/b/../bc"), false },
        { dir.path("a/./b/./c"), true },
        { dir.path("alias/c"), true },
        { dir.path("a"), false },
    };
    // The first argument is the blocked folder, the second the path being tested. "a/bc" starts
    // with the characters of "a/b" but its last component differs, so it is outside. "a/bc/../b/c"
    // reduces to "a/b/c" and "alias/c" resolves to it, so both are inside. "a/b/missing/deeper"
    // counts as inside although nothing exists there, and the parent "a" does not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(files_detail::pathIsWithin(dir.path("a/b"), c.path), c.within);
    }
}

// All cases run one after another on the same files, and each has to be refused. A case that
// slipped through could change what the later ones find, so the first failure in the list is the
// one to look at.
TEST_F(Work, BlockedPathStopsEveryOperationBeforeItTouchesAnything)
{
    std::string blockedFile = dir.file("blocked/f", "keep");
    std::string free = dir.file("free/g", "free");
    block(dir.path("blocked"));
    // Blocked items inside a free folder: one at the path a copy or move of
    // "g" replaces, one inside a folder it would replace, one at the hidden
    // name of "h:1", and the unique name "u (1)" (gone again after blocking).
    std::string blockedItem = dir.file("dst/g", "blocked item");
    std::string heldItem = dir.file("dst/holder/inner", "held");
    // The hidden name of "h:1" is ".h-1": a dot goes in front and the colon becomes a hyphen.
    std::string hiddenItem = dir.file("dst/.h-1", "hidden");
    dir.file("dst/u", "taken");
    // With "u" taken, unique naming moves on to "u (1)". The file has to exist while it is
    // blocked, since blocking a missing path changes nothing. Once it is unlinked the name looks
    // free on disk, and only the block can refuse it.
    std::string uniqueItem = dir.file("dst/u (1)");
    block(blockedItem);
    block(heldItem);
    block(hiddenItem);
    block(uniqueItem);
    ::unlink(uniqueItem.c_str());
    // These are assertions because the cases below mean nothing unless the block is in place. The
    // first path reaches the blocked folder through "..", the second merely shares its leading
    // characters.
    ASSERT_TRUE(manager->isFilePathBlocked(str(dir.path("free/../blocked/f"))));
    ASSERT_FALSE(manager->isFilePathBlocked(str(dir.path("blockedX"))));

    struct Case {
        const char* label;
        fnd::Ref<XTFileOperation> operation;
        // Added to the options common to all cases; used where a case depends on unique naming.
        uint32_t extraOptions = 0;
    } cases[] = {
        { "copy from", XTFileOperation::createCopyWithSourcePathIntoDestinationPath(str(blockedFile), str(dir.path("free"))) },
        { "copy into", XTFileOperation::createCopyWithSourcePathIntoDestinationPath(str(free), str(dir.path("blocked"))) },
        { "move from", XTFileOperation::createMoveWithSourcePath(str(blockedFile), str(dir.path("free/h"))) },
        { "move into new folder", XTFileOperation::createMoveWithSourcePath(str(free), str(dir.path("blocked/new/g"))) },
        { "delete", XTFileOperation::createDeleteWithSourcePath(str(blockedFile)) },
        { "write", XTFileOperation::createWithSourcePath(std::nullopt, str(dir.path("blocked/p.plist")), kXTFMWritePListOperation,
                       fnd::Dictionary::create({ { fnd::Value("k"), fnd::Value(1) } })) },
        { "read", XTFileOperation::createWithSourcePath(str(blockedFile), std::nullopt, kXTFMReadPListOperation, nullptr) },
        { "create directory", XTFileOperation::createWithSourcePath(std::nullopt, str(dir.path("blocked/d")), kXTFMCreateDirectoryOperation, nullptr) },
        // The folder is free, the item's final path or hidden name is not.
        { "copy onto blocked item", XTFileOperation::createCopyWithSourcePathIntoDestinationPath(str(free), str(dir.path("dst"))) },
        { "move onto blocked item", XTFileOperation::createMoveWithSourcePath(str(free), str(dir.path("dst/g"))) },
        { "copy onto folder holding a blocked item", XTFileOperation::createCopyWithSourcePath(str(free), str(dir.path("dst/holder"))) },
        { "copy through blocked hidden name", XTFileOperation::createCopyWithSourcePath(str(free), str(dir.path("dst/h:1"))) },
        { "copy under a unique name that is blocked", XTFileOperation::createCopyWithSourcePathIntoDestinationPath(str(dir.file("free/u", "u")), str(dir.path("dst"))),
            kXTFMUniqueNameOption },
        // A move takes along what the item holds.
        { "move folder holding a blocked item", XTFileOperation::createMoveWithSourcePath(str(dir.path("dst/holder")), str(dir.path("free/holder"))) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Creating folders and replacing items are allowed everywhere, so a missing folder or an
        // occupied target cannot be the cause of the refusal. That leaves the block as the reason.
        c.operation->setOptions(kXTFMCreateDestinationOption | kXTFMReplaceExistingOption | c.extraOptions);
        Failure failed;
        // Picks the work method from the operation's code, since these are called directly.
        // Creating a directory is the one kind in the table that reaches the default branch.
        switch (c.operation->operation()) {
        case kXTFMCopyOperation:
        case kXTFMMoveOperation: failed = manager->copyMoveItem(*c.operation, none); break;
        case kXTFMDeleteOperation: failed = manager->deleteItem(*c.operation, none); break;
        case kXTFMWritePListOperation: failed = manager->writePListItem(*c.operation, none); break;
        case kXTFMReadPListOperation: failed = manager->readPListItem(*c.operation, none); break;
        default: failed = manager->createDirectoryItem(*c.operation, none); break;
        }
        // The same code and domain are expected whether the source, the destination, the hidden
        // name or something held inside a folder is blocked.
        EXPECT_EQ(failed.code, kXTFMErrorBlockedPath);
        EXPECT_EQ(failed.domain, str("XTFMErrorDomain"));
    }
    // Checks that refusal came before any effect: sources and blocked items keep their content,
    // and no target, new folder or list file was made.
    EXPECT_EQ(contentsOf(blockedFile), "keep");
    EXPECT_EQ(contentsOf(free), "free");
    EXPECT_FALSE(present(dir.path("free/f")));
    EXPECT_FALSE(present(dir.path("blocked/g")));
    EXPECT_FALSE(present(dir.path("blocked/new")));
    EXPECT_FALSE(present(dir.path("blocked/d")));
    EXPECT_FALSE(present(dir.path("blocked/p.plist")));
    EXPECT_EQ(contentsOf(blockedItem), "blocked item");
    EXPECT_EQ(contentsOf(heldItem), "held");
    EXPECT_EQ(contentsOf(hiddenItem), "hidden");
    EXPECT_FALSE(present(uniqueItem));
    EXPECT_FALSE(present(dir.path("dst/h:1")));
    EXPECT_FALSE(present(dir.path("free/holder")));
}

TEST_F(Work, BlockAndUnblock)
{
    // Starts as true so that the false expected below must have been written by the call.
    bool changed = true;
    auto missing = XTFileOperation::createWithSourcePath(str(dir.path("nothing")), std::nullopt, kXTFMBlockPathOperation, nullptr);
    // Blocking a path that does not exist is not a failure; it just adds nothing to the list.
    EXPECT_FALSE(manager->blockUnblockItem(*missing, none, changed));
    EXPECT_FALSE(changed);
    EXPECT_TRUE(manager->blockedFilePaths().empty());

    dir.folder("disk/p");
    block(dir.path("disk"));
    // "disk/p/.." reduces to "disk", which is blocked already, so the list stays at one entry. The
    // folder "p" is there so that this spelling names an existing path.
    block(dir.path("disk/p/.."));
    EXPECT_EQ(manager->blockedFilePaths().size(), 1u);
    EXPECT_TRUE(manager->isFilePathBlocked(str(dir.path("disk/p"))));

    // The trailing slash differs from the spelling used for blocking, yet the entry is found and
    // removed.
    auto unblock = XTFileOperation::createWithSourcePath(str(dir.path("disk/")), std::nullopt, kXTFMUnblockPathOperation, nullptr);
    EXPECT_FALSE(manager->blockUnblockItem(*unblock, none, changed));
    EXPECT_TRUE(changed);
    // The final destination repeats the path as it was given, slash included, not the normalised
    // form used for matching.
    EXPECT_EQ(unblock->finalDestinationPath(), str(dir.path("disk/")));
    EXPECT_FALSE(manager->isFilePathBlocked(str(dir.path("disk/p"))));
}

TEST_F(Work, DeleteRemovesOneEntryAndNeverFollowsLinks)
{
    std::string target = dir.file("keep/t", "t");
    std::string link = dir.link("link", dir.path("keep"));
    // The link points at a folder that is not empty. Removing the link succeeds because only the
    // entry itself is deleted; the folder and its file remain.
    auto operation = XTFileOperation::createDeleteWithSourcePath(str(link));
    EXPECT_FALSE(manager->deleteItem(*operation, none));
    EXPECT_FALSE(present(link));
    EXPECT_TRUE(present(target));

    auto full = XTFileOperation::createDeleteWithSourcePath(str(dir.path("keep")));
    // Deleting does not recurse: a folder with content fails with ENOTEMPTY and is left whole.
    EXPECT_EQ(manager->deleteItem(*full, none).code, ENOTEMPTY);
    EXPECT_TRUE(present(target));
    auto gone = XTFileOperation::createDeleteWithSourcePath(str(dir.path("nothing")));
    EXPECT_EQ(manager->deleteItem(*gone, none).code, ENOENT);
}

TEST_F(Work, ContentDeleteListsVisibleEntriesOnly)
{
    dir.file("d/one");
    dir.file("d/two");
    dir.folder("d/three");
    dir.file("d/.hidden");
    auto operation = XTFileOperation::createDeleteWithSourcePath(str(dir.path("d")));
    Failure failed;
    EXPECT_TRUE(manager->contentDeleteOperations(*operation, none, failed).empty()); // no option 32

    XTFileManager::Defaults withOption;
    // The option comes from the defaults here while the operation itself carries none, which shows
    // that the defaults are consulted.
    withOption.deleteOptions = kXTFMDeleteContentsOption;
    auto entries = manager->contentDeleteOperations(*operation, withOption, failed);
    EXPECT_FALSE(failed);
    // Four entries were made, and ".hidden" is left out, so three remain.
    ASSERT_EQ(entries.size(), 3u);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry->operation(), kXTFMDeleteOperation);
        // The listing deletes nothing by itself. It hands back one delete operation per entry, and
        // the caller has to run them before removing the folder.
        EXPECT_FALSE(manager->deleteItem(*entry, none));
    }
    EXPECT_EQ(manager->deleteItem(*operation, none).code, ENOTEMPTY); // the hidden file stays
}

TEST_F(Work, PropertyListsRoundTrip)
{
    auto dictionary = fnd::Dictionary::create({ { fnd::Value("name"), fnd::Value("v") }, { fnd::Value("n"), fnd::Value(7) } });
    std::string path = dir.path("out/p.plist");
    // writePListItem does not make a missing folder, as the "missing/q.plist" case below shows, so
    // "out" has to be created first.
    dir.folder("out");
    auto write = XTFileOperation::createWithSourcePath(std::nullopt, str(path), kXTFMWritePListOperation, dictionary);
    EXPECT_FALSE(manager->writePListItem(*write, none));
    EXPECT_EQ(write->finalDestinationPath(), str(path));

    auto read = XTFileOperation::createWithSourcePath(str(path), std::nullopt, kXTFMReadPListOperation, nullptr);
    EXPECT_FALSE(manager->readPListItem(*read, none));
    // The read result is stored as the operation's context, which was null when the operation was
    // built. The cast gives an empty reference for another type, so the assertion guards the
    // access that follows.
    auto readBack = fnd::dynamicRefCast<fnd::Dictionary>(read->context());
    ASSERT_TRUE(readBack);
    EXPECT_EQ(readBack->objectForKey(fnd::Value("n")).intValue(), 7);

    // Bad input: not a property list, nothing to write, a folder that is missing.
    std::string junk = dir.file("junk", "not a plist {");
    auto readJunk = XTFileOperation::createWithSourcePath(str(junk), std::nullopt, kXTFMReadPListOperation, nullptr);
    Failure failed = manager->readPListItem(*readJunk, none);
    EXPECT_EQ(failed.code, kXTFMErrorNoPropertyList);
    // The failing path travels in the failure's user info, so a caller can name the file without
    // holding the operation.
    EXPECT_EQ(failed.userInfo->objectForKey(fnd::Value(fnd::NSFilePathErrorKey)).stringValue(), str(junk));
    auto writeNothing = XTFileOperation::createWithSourcePath(std::nullopt, str(dir.path("out/q.plist")), kXTFMWritePListOperation, nullptr);
    // Having nothing to write gives the same code as a blocked path, and so does a missing folder
    // below. The code alone therefore does not tell these causes apart.
    EXPECT_EQ(manager->writePListItem(*writeNothing, none).code, kXTFMErrorBlockedPath);
    auto writeNowhere = XTFileOperation::createWithSourcePath(std::nullopt, str(dir.path("missing/q.plist")), kXTFMWritePListOperation, dictionary);
    EXPECT_EQ(manager->writePListItem(*writeNowhere, none).code, kXTFMErrorBlockedPath);
    EXPECT_FALSE(present(dir.path("out/q.plist")));

    // The payload's dictionary stands in for a missing context.
    XTFileManager::Defaults payload;
    payload.dictionary = fnd::Value(dictionary);
    // Reuses the operation that failed for want of a dictionary, so the defaults are the only
    // thing that changed between failure and success.
    EXPECT_FALSE(manager->writePListItem(*writeNothing, payload));
    EXPECT_TRUE(present(dir.path("out/q.plist")));
}

TEST_F(Work, CreateDirectoryUsesPermissions)
{
    // Neither "n" nor "n/m" exists and no create option is set; this operation makes the missing
    // parent on its own.
    auto operation = XTFileOperation::createWithSourcePath(std::nullopt, str(dir.path("n/m")), kXTFMCreateDirectoryOperation, nullptr);
    operation->setDirPermissions(0750);
    EXPECT_FALSE(manager->createDirectoryItem(*operation, none));
    EXPECT_EQ(modeOf(dir.path("n/m")), 0750u);
    EXPECT_EQ(operation->finalDestinationPath(), str(dir.path("n/m")));
    std::string file = dir.file("plain");
    auto onFile = XTFileOperation::createWithSourcePath(std::nullopt, str(file + "/sub"), kXTFMCreateDirectoryOperation, nullptr);
    // The path continues below a plain file, so no folder can be made there. The result is EEXIST,
    // not ENOTDIR.
    EXPECT_EQ(manager->createDirectoryItem(*onFile, none).code, EEXIST); // a file has the name
}

TEST_F(Work, DelegateFilterRefusesSource)
{
    std::string source = dir.file("a/x");
    XTFileManager::Defaults defaults;
    // The delegate is passed with the defaults of this one call; the manager itself is not told
    // about it.
    defaults.delegate = fnd::make<RefusingDelegate>();
    auto operation = XTFileOperation::createCopyWithSourcePath(str(source), str(dir.path("a/y")));
    Failure failed = manager->copyMoveItem(*operation, defaults);
    EXPECT_EQ(failed.code, kXTFMErrorFilteredPath);
    EXPECT_FALSE(present(dir.path("a/y")));
}
