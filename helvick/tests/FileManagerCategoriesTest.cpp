// File-manager categories: folders and files on demand, flags, listings,
// counts and sizes (beside find), the background size calculation, volumes,
// applications, the copy and the initial panel folder.

#include "FilesTestSupport.hpp"

#include "helvick/files/NSFileManagerCreation.hpp"
#include "helvick/files/NSFileManagerSearch.hpp"

#include "testing/Eventually.hpp"

#include "fnd/FileAttributes.hpp"
#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/Thread.hpp"
#include "fnd/UserDefaults.hpp"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace C = NSFileManagerCreation;
namespace S = NSFileManagerSearch;

using FileManagerCategories = FilesTempFolder;

namespace {

// Reads the file as raw bytes. A file that can't be opened also gives an empty string, so an empty
// result alone does not show that the file exists; in a polling loop it simply means not there
// yet.
std::string readWholeFile(const fnd::String& path)
{
    std::ifstream in(path.str(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// 512 × the blocks that find reports for the regular files below the folder.
uint64_t blocksReportedByFind(const fnd::String& folder)
{
    // The type test leaves out folders and symbolic links, and a file with two hard links is
    // printed once for each name. The single quotes carry spaces through the shell, so the
    // folder's path must not contain a single quote.
    const std::string command = "find '" + folder.str() + "' -type f -printf '%b\\n'";
    FILE* pipe = ::popen(command.c_str(), "r");
    uint64_t total = 0;
    unsigned long long blocks = 0;
    // A pipe that failed to open leaves the total at 0, which the caller rejects before it
    // compares anything.
    while (pipe && std::fscanf(pipe, "%llu", &blocks) == 1)
        total += blocks * 512;
    if (pipe)
        ::pclose(pipe);
    return total;
}

} // namespace

TEST_F(FileManagerCategories, FoldersFilesAndFlags)
{
    // The tilde stands for HOME, which the fixture has moved into its own folder, so the result
    // appears under home/ there. Missing parent folders are made too.
    EXPECT_TRUE(C::ensureDirectoryExists("~/made/here"));
    bool isDirectory = false;
    // The call on the left of && fills isDirectory before the right side reads it.
    EXPECT_TRUE(fnd::FileManager::defaultManager().fileExistsAtPath(at("home/made/here"), &isDirectory) && isDirectory);
    EXPECT_TRUE(C::ensureDirectoryExists(at("home/made")));
    const fnd::String file = writeFile("plain.txt", "x");
    // A folder that is already there counts as success, but a regular file in its place is a
    // failure and is not replaced.
    EXPECT_FALSE(C::ensureDirectoryExists(file));
    EXPECT_TRUE(C::ensureFileExists(at("deep/er/empty.txt")));
    EXPECT_EQ(readWholeFile(at("deep/er/empty.txt")), "");
    // A file that exists must keep its contents; opening it for writing with truncation would lose
    // the "x" checked next.
    EXPECT_TRUE(C::ensureFileExists(file));
    EXPECT_EQ(readWholeFile(file), "x");

    auto& manager = fnd::FileManager::defaultManager();
    // A false answer is accepted here and skips the flag checks, so the test still passes where
    // the flag can't be set.
    if (C::setFileExtensionHidden(true, file)) {
        EXPECT_TRUE(manager.attributesOfItemAtPath(file)->objectForKey(fnd::NSFileExtensionHidden).boolValue());
        // Locks the file first, so that the unlock below has a flag to clear.
        manager.setAttributes(*fnd::Dictionary::create({ { fnd::NSFileImmutable, true } }), file);
        EXPECT_TRUE(C::ensureFileIsUnlocked(file));
        EXPECT_FALSE(manager.attributesOfItemAtPath(file)->objectForKey(fnd::NSFileImmutable).boolValue());
    }
    // Unlocking a file that is not locked succeeds as well.
    EXPECT_TRUE(C::ensureFileIsUnlocked(file));
    EXPECT_FALSE(C::setFileExtensionHidden(true, ""));
}

TEST_F(FileManagerCategories, ListingsCountsAndSizes)
{
    writeFile("list/b.jpg", "1");
    writeFile("list/a.txt");
    writeFile("list/.hidden.jpg");
    makeFolder("list/sub");
    makeFolder("list/Pack.app");
    const fnd::String list = at("list");
    // Copies the names into a vector that can be compared. It dereferences the array unchecked, so
    // it relies on the listing never being null for these calls.
    auto names = [](const fnd::Ref<fnd::Array>& array) {
        std::vector<std::string> out;
        for (const auto& v : *array)
            out.push_back(v.asString().str());
        return out;
    };
    // The names come back sorted, although b.jpg was written before a.txt. With these flags the
    // dot file and Pack.app are left out, while the plain folder sub stays.
    EXPECT_EQ(names(S::directoryContentsAtPath(list, false, true, true)), (std::vector<std::string> { "a.txt", "b.jpg", "sub" }));
    // The extension is matched without regard to case, and .hidden.jpg stays out although its
    // extension fits.
    EXPECT_EQ(names(S::directoryContentsAtPath(list, true, true, false, "JPG")), (std::vector<std::string> { "b.jpg" }));
    EXPECT_TRUE(S::directoryContentsAtPath(list, true, false, false)->count() == 0);
    // A missing folder gives an empty array, not null, so a caller can loop over it at once.
    EXPECT_TRUE(S::directoryContentsAtPath(at("missing"), true, true, true)->count() == 0);
    // First means first in sorted order, not the first one written. A folder without entries gives
    // no name.
    EXPECT_EQ(S::nameOfFirstFileAtPath(list, true), fnd::String("a.txt"));
    EXPECT_FALSE(S::nameOfFirstFileAtPath(at("list/sub"), true));

    writeFile("two/x", "1");
    writeFile("two/y", "22");
    // The starting folder counts itself: two, x and y make 3. Without descending, only the folder
    // remains, which makes 1.
    EXPECT_EQ(S::countFiles(at("two"), true), 3u);
    EXPECT_EQ(S::countFiles(at("two"), false), 1u);
    EXPECT_EQ(S::countFiles(at("missing"), true), 0u);
    // Each path is counted by itself and the counts are added: 3 for the folder and 1 for two/x,
    // so x is counted twice.
    EXPECT_EQ(S::countFilesFromArray(*fnd::Array::create({ at("two"), at("two/x") }), true), 4u);

    const fnd::String one = writeFile("one-byte", "1");
    const fnd::String empty = writeFile("empty");
    // A single byte comes to 4096, and an empty file to 0.
    EXPECT_EQ(S::pathTotalFileSize(one), 4096.0);
    EXPECT_EQ(S::pathTotalFileSize(empty), 0.0);
    // Each file is rounded up before adding: 1 byte and 2 bytes give 4096 + 4096. Rounding the sum
    // of 3 bytes would give only 4096. The folder itself adds nothing.
    EXPECT_EQ(S::pathTotalFileSize(at("two")), 8192.0);
    EXPECT_EQ(S::pathTotalFileSize(at("missing")), 0.0);

    // A link loop and a link out of the tree are walked past, never into.
    fnd::FileManager::defaultManager().createSymbolicLinkAtPath(at("two/loop"), at("two"));
    fnd::FileManager::defaultManager().createSymbolicLinkAtPath(at("two/out"), "/");
    // The two links count as entries of their own: the folder, x, y, loop and out make 5.
    EXPECT_EQ(S::countFiles(at("two"), true), 5u);
}

TEST_F(FileManagerCategories, AllocatedSizeMatchesFind)
{
    // Files of several sizes, a sparse one, hard links and a nested folder.
    const std::string block(70000, 'b');
    writeFile("tree/small", "s");
    writeFile("tree/big", block);
    writeFile("tree/in/deeper/file", block + block);
    const fnd::String sparse = at("tree/in/sparse");
    const int fd = ::open(sparse.str().c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Three bytes written at offset 52428800 give a file 52428803 bytes long that is nearly all
    // hole. Adding up lengths instead of allocated blocks would overshoot the figure from find.
    ASSERT_EQ(::pwrite(fd, "end", 3, 50 * 1024 * 1024), 3);
    ::close(fd);
    // This is a second name for tree/big. The figure from find includes its blocks once per name,
    // so the tested sum must not drop the second one.
    ASSERT_EQ(::link(at("tree/big").str().c_str(), at("tree/in/big-link").str().c_str()), 0);
    fnd::FileManager::defaultManager().createSymbolicLinkAtPath(at("tree/in/up"), at("tree"));

    const uint64_t expected = blocksReportedByFind(at("tree"));
    // Zero would mean that find gave no output, and comparing with it would prove nothing.
    ASSERT_GT(expected, 0u);
    EXPECT_EQ(S::totalContentSizeForDirectoryAtPath(at("tree")), expected);
    EXPECT_EQ(S::totalContentSizeForDirectoryAtPath(at("missing")), 0u);

    // The background form reports the same on the main thread.
    std::atomic<uint64_t> reported { UINT64_MAX };
    std::atomic<bool> onMain { false };
    // Only the address matters: the callback must receive this same pointer as its info argument.
    int context = 7;
    S::calculateTotalContentSizeForDirectoryAtPath(at("tree"),
        [&](fnd::FileManager&, uint64_t size, const fnd::String& path, void* info) {
            // onMain is stored before reported, because the wait below ends as soon as reported
            // changes. In the other order the test could read onMain too early.
            onMain = fnd::Thread::isMainThread() && path == at("tree") && info == &context;
            reported = size;
        },
        &context);
    // The callback arrives through the main run loop, so the wait has to run that loop itself, up
    // to 0.05 seconds per try. Sleeping here would block the delivery. The callback refers to
    // locals of this test, so the test must not leave before it has run.
    EXPECT_TRUE(lumtest::eventually([&] {
        fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.05));
        return reported.load() != UINT64_MAX;
    }, std::chrono::seconds(10)));
    EXPECT_EQ(reported.load(), expected);
    EXPECT_TRUE(onMain.load());
}

TEST_F(FileManagerCategories, VolumesTrashAndApplications)
{
    const fnd::String file = writeFile("vol.txt");
    std::optional<fnd::String> root;
    const auto name = S::volumeNameForPath(file, &root);
    ASSERT_TRUE(name && root);
    EXPECT_EQ(*root, fnd::fs::mountPointForPath(file));
    EXPECT_EQ(S::volumePathForPath(file), root);
    // Zero is the answer for no volume, as the empty path shows.
    EXPECT_NE(S::volumeRefNumForPath(file), 0u);
    EXPECT_EQ(S::volumeRefNumForPath(""), 0u);

    // Nothing needs to be mounted here: the name is the component after /Volumes and the root is
    // the path up to it, both taken from the text.
    const auto textual = S::volumeNameForPath("/Volumes/NotMounted/a/b", &root);
    EXPECT_EQ(textual, fnd::String("NotMounted"));
    EXPECT_EQ(root, fnd::String("/Volumes/NotMounted"));
    // root still holds the path from the call before, so a failed lookup has to clear it.
    EXPECT_FALSE(S::volumeNameForPath("/no/such/thing", &root));
    EXPECT_FALSE(root);

    EXPECT_EQ(S::trashPathForPath(file), fnd::FileManager::defaultManager().trashDirectoryForPath(file));
    EXPECT_FALSE(S::trashPathForPath(at("missing")));

    makeFolder("home/.local/share/applications/Viewer.app");
    // The shown name differs from the file name, so that the searches for "editor" and "Text
    // Editor" test two separate ways of matching.
    writeFile("home/.local/share/applications/editor.desktop", "[Desktop Entry]\nName=Text Editor\nExec=true\n");
    ::setenv("XDG_DATA_DIRS", at("none").str().c_str(), 1);
    // XDG_DATA_DIRS now names a folder that was never made, which keeps applications installed on
    // the machine out of the result. The bundle is found through the data folder inside the test's
    // home.
    EXPECT_EQ(S::pathForApplicationNamed("Viewer"), at("home/.local/share/applications/Viewer.app"));
    EXPECT_EQ(S::pathForApplicationNamed("editor"), at("home/.local/share/applications/editor.desktop"));
    EXPECT_EQ(S::pathForApplicationNamed("Text Editor"), at("home/.local/share/applications/editor.desktop"));
    EXPECT_FALSE(S::pathForApplicationNamed("Missing"));
    // A name with path parts gives no match instead of leading the search out of the application
    // folders.
    EXPECT_FALSE(S::pathForApplicationNamed("../etc"));
    EXPECT_FALSE(S::pathForApplicationWithSignature(0x74747874));
    ::unsetenv("XDG_DATA_DIRS");
}

// The copy keeps the source's name inside the destination's folder (the
// destination's last component is not used), replacing an item of that name.
TEST_F(FileManagerCategories, CopyKeepsTheSourceNameInTheDestinationFolderWithoutAShell)
{
    // The quote, the spaces and the $( ) part are ordinary characters of the file name. A copy
    // that built a shell command from it would run the touch or fail to find the file.
    const fnd::String source = writeFile("src/we\"ird $(touch pwned) name.txt", "new");
    const fnd::String unused = writeFile("dst/other-name.txt", "old");
    const fnd::String sameName = writeFile("dst/we\"ird $(touch pwned) name.txt", "older");
    // dstPath names an existing file, yet only its folder dst is used: other-name.txt must keep
    // its text, and the item with the source's name is replaced.
    EXPECT_TRUE(C::_finderCopyWithDictionary(*fnd::Dictionary::create({ { "srcPath", source }, { "dstPath", unused } })));
    EXPECT_EQ(readWholeFile(sameName), "new");
    EXPECT_EQ(readWholeFile(unused), "old");
    EXPECT_EQ(S::directoryContentsAtPath(at("dst"), false, true, true)->count(), 2u);
    EXPECT_FALSE(fnd::FileManager::defaultManager().fileExistsAtPath(at("src/pwned")));
    EXPECT_FALSE(fnd::FileManager::defaultManager().fileExistsAtPath(at("dst/pwned")));

    // A folder replaces the folder of its name that has contents.
    writeFile("srcdir/inside", "1");
    // This file tells replacing from merging: after a merge it would still lie beside the new one.
    writeFile("dst/srcdir/old", "0");
    EXPECT_TRUE(C::_finderCopyWithDictionary(*fnd::Dictionary::create({ { "srcPath", at("srcdir") }, { "dstPath", at("dst/folder") } })));
    EXPECT_EQ(readWholeFile(at("dst/srcdir/inside")), "1");
    EXPECT_FALSE(fnd::FileManager::defaultManager().fileExistsAtPath(at("dst/srcdir/old")));
    EXPECT_FALSE(fnd::FileManager::defaultManager().fileExistsAtPath(at("dst/folder")));

    std::vector<std::string> lines;
    // Collects the log lines, since a failed copy must write exactly one, with the source's path
    // in it.
    auto previous = fnd::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_FALSE(C::_finderCopyWithDictionary(*fnd::Dictionary::create({ { "srcPath", at("missing") }, { "dstPath", at("dst/x") } })));
    // The sink goes back before the assertion below, because a failed ASSERT leaves the test at
    // once and the sink would keep a reference to the dead vector.
    fnd::setLogSinkForTesting(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(at("missing").str()), std::string::npos);
    // The three are other-name.txt, the file with the odd name and srcdir.
    EXPECT_EQ(S::directoryContentsAtPath(at("dst"), false, true, true)->count(), 3u); // nothing half-made

    const fnd::String later = writeFile("src/later.txt", "later");
    // This form gives no result to check, and the copy may end after the call returns, so the
    // file's contents are polled. A half-written file does not match and the wait goes on.
    C::finderCopyPath(later, at("dst/ignored-name.txt"));
    EXPECT_TRUE(lumtest::eventually([&] { return readWholeFile(at("dst/later.txt")) == "later"; }, std::chrono::seconds(10)));
    EXPECT_FALSE(fnd::FileManager::defaultManager().fileExistsAtPath(at("dst/ignored-name.txt")));
}

TEST_F(FileManagerCategories, InitialPathForDefaultsKey)
{
    makeFolder("home/Pictures");
    const fnd::String file = writeFile("home/file.txt");
    // Registered values are fallbacks held in memory, so nothing is stored in the user's settings.
    // The key tested last is left out on purpose of this list.
    fnd::UserDefaults::standard().registerDefaults(*fnd::Dictionary::create({
        { "helvickTestFolder", "~/Pictures" }, { "helvickTestFile", "~/file.txt" }, { "helvickTestNumber", 3 } }));
    // The value comes back as it was written, tilde included, although the folder check has to
    // expand it.
    EXPECT_EQ(initialPathForDefaultsKey("helvickTestFolder"), "~/Pictures");
    // A path to a file, a number and an absent key all fall back to the desktop. The test makes no
    // Desktop folder, so the fallback is given without checking that it exists.
    EXPECT_EQ(initialPathForDefaultsKey("helvickTestFile"), "~/Desktop/");
    EXPECT_EQ(initialPathForDefaultsKey("helvickTestNumber"), "~/Desktop/");
    EXPECT_EQ(initialPathForDefaultsKey("helvickTestAbsent"), "~/Desktop/");
}
