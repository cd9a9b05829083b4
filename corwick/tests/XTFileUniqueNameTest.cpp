// Unique file names: the counting rule, taken entries of every kind, and the
// creating form that leaves no gap between the check and the creation.

#include "FilesTestFolder.hpp"
#include "corwick/files/XTFile.hpp"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

TEST(XTFileUniqueName, CountsPastEveryTakenName)
{
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> folders;
        const char* name;
        const char* expected;
    };
    // A free name is kept. A taken one gets a count before the last extension, starting at 1 and
    // rising to the first free number. A count already at the end is replaced: "Photo (3).jpg"
    // gives "Photo (1).jpg", not (4), and empty parentheses are treated likewise. In " (2)" no
    // text stands before the count and "(2a)" is not a number, so there a new count is added after
    // it.
    const Case cases[] = {
        { {}, {}, "Photo.jpg", "Photo.jpg" },
        { { "Photo.jpg", "Photo (1).jpg" }, {}, "Photo.jpg", "Photo (2).jpg" },
        { { "Report" }, {}, "Report", "Report (1)" },
        { { "Photo (3).jpg" }, {}, "Photo (3).jpg", "Photo (1).jpg" },
        { { "Photo ()" }, {}, "Photo ()", "Photo (1)" },
        { { " (2)" }, {}, " (2)", " (2) (1)" },
        { { "Photo (2a)" }, {}, "Photo (2a)", "Photo (2a) (1)" },
        { { "Photo (3).jpg" }, {}, "Photo (4).jpg", "Photo (4).jpg" },
        { { "a.tar.gz" }, {}, "a.tar.gz", "a.tar (1).gz" },
        // Folders count as taken too.
        { {}, { "Photo.jpg" }, "Photo.jpg", "Photo (1).jpg" },
        { { "Photo.jpg" }, { "Photo (1).jpg" }, "Photo.jpg", "Photo (2).jpg" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per case keeps the entries of one case from counting as taken in the next.
        FilesTestFolder folder;
        for (const std::string& f : c.files)
            folder.file(f);
        for (const std::string& d : c.folders)
            folder.folder(d);
        auto unique
            = XTFile::uniqueFileSystemNameForName(fnd::String(c.name), fnd::String(folder.root()));
        ASSERT_TRUE(unique);
        EXPECT_EQ(*unique, c.expected);
    }
}

TEST(XTFileUniqueName, DanglingLinksAreTakenAndNilArgumentsGiveTheName)
{
    FilesTestFolder folder;
    folder.link("Photo.jpg", folder.path("nowhere"));
    // A check that followed the link would find nothing and call the name free; the link itself
    // holds the name.
    EXPECT_EQ(
        XTFile::uniqueFileSystemNameForName(fnd::String("Photo.jpg"), fnd::String(folder.root()))
            .value_or(""),
        "Photo (1).jpg");
    EXPECT_EQ(
        XTFile::uniqueFileSystemNameForName(fnd::String("x"), std::nullopt).value_or(""), "x");
    EXPECT_FALSE(XTFile::uniqueFileSystemNameForName(std::nullopt, fnd::String(folder.root())));
}

TEST(XTFileUniqueName, CreatingFormMakesTheEntryItAnswers)
{
    FilesTestFolder folder;
    fnd::String directory(folder.root());
    fnd::Ref<fnd::Error> error;
    // Each pass makes the same request. The file created by one pass is what makes the next one
    // count on.
    for (const char* expected : { "Photo.jpg", "Photo (1).jpg", "Photo (2).jpg" }) {
        auto name = XTFile::uniqueFileSystemNameForName(
            "Photo.jpg", directory, XTUniqueEntry::File, &error);
        ASSERT_TRUE(name);
        EXPECT_EQ(*name, expected);
        EXPECT_TRUE(std::filesystem::is_regular_file(folder.path(expected)));
    }
    auto made
        = XTFile::uniqueFileSystemNameForName("Album", directory, XTUniqueEntry::Directory, &error);
    ASSERT_TRUE(made);
    EXPECT_TRUE(std::filesystem::is_directory(folder.path("Album")));
    made
        = XTFile::uniqueFileSystemNameForName("Album", directory, XTUniqueEntry::Directory, &error);
    EXPECT_EQ(made.value_or(""), "Album (1)");
}

TEST(XTFileUniqueName, CreatingFormRefusesBadNamesAndFolders)
{
    FilesTestFolder folder;
    fnd::String directory(folder.root());
    // These names are empty, stand for the folder or its parent, or contain a slash that would
    // lead elsewhere. The error is declared anew in each pass, so one left from an earlier name
    // cannot satisfy the check.
    for (const char* bad : { "", ".", "..", "a/b", "../escape" }) {
        SCOPED_TRACE(bad);
        fnd::Ref<fnd::Error> error;
        EXPECT_FALSE(XTFile::uniqueFileSystemNameForName(
            fnd::String(bad), directory, XTUniqueEntry::File, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), EINVAL);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path("../escape")));
    fnd::Ref<fnd::Error> error;
    // The folder has to exist already; a missing one makes the call fail with ENOENT.
    EXPECT_FALSE(XTFile::uniqueFileSystemNameForName(
        "x", fnd::String(folder.path("missing")), XTUniqueEntry::File, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ENOENT);
}

TEST(XTFileUniqueName, ConcurrentCreatorsNeverShareAName)
{
    FilesTestFolder folder;
    fnd::String directory(folder.root());
    constexpr int kThreads = 8;
    constexpr int kEach = 10;
    std::mutex mutex;
    std::set<std::string> names;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                auto name = XTFile::uniqueFileSystemNameForName(
                    "Photo.jpg", directory, XTUniqueEntry::File, nullptr);
                // The lock guards the set alone and is taken after the creating call, so that the
                // calls themselves can overlap.
                std::lock_guard<std::mutex> guard(mutex);
                if (name)
                    names.insert(name->str());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // A set drops duplicates, so a name given to two threads, or a failed call, would leave fewer
    // than 8 * 10 = 80. The directory count below shows one entry for each name and no leftovers.
    EXPECT_EQ(names.size(), size_t(kThreads * kEach));
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(folder.root()), {}), kThreads * kEach);
}
