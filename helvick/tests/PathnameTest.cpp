// Path strings and menu item names: relative paths, unique names, common
// parts, item flags, and the titles of equally named applications.

#include "FilesTestSupport.hpp"

#include "helvick/files/MenuItemNames.hpp"
#include "helvick/files/NSFileManagerSearch.hpp"
#include "helvick/files/NSStringPathname.hpp"

#include "fnd/Log.hpp"

#include <map>

namespace P = NSStringPathname;

TEST(NSStringPathname, RelativePathsAndComponents)
{
    // A mounted volume's own root gives a dot, while paths below it lose the volume prefix. A path
    // that is not absolute has no volume and gives null.
    EXPECT_EQ(P::volumeRelativePath("/Volumes/Disk"), fnd::String("."));
    EXPECT_EQ(P::volumeRelativePath("/Volumes/Disk/a/b"), fnd::String("a/b"));
    EXPECT_FALSE(P::volumeRelativePath("a/b"));
    EXPECT_FALSE(P::volumeRelativePath(""));
    EXPECT_EQ(P::volumeRelativePath("/"), fnd::String(""));

    EXPECT_EQ(P::pathRelativeToPath("/a/b/c", "/a"), "b/c");
    EXPECT_EQ(P::pathRelativeToPath("/a/b", "/a/b"), "");
    EXPECT_EQ(P::pathRelativeToPath("/x/a/b", "a"), "b"); // anywhere, not only a prefix
    // A base that does not occur gives the same empty text as a base equal to the path, so the
    // result alone does not tell a caller which case it was.
    EXPECT_EQ(P::pathRelativeToPath("/a", "/q"), "");
    // The base comes first here, the reverse of pathRelativeToPath.
    EXPECT_EQ(P::pathDifference("/a", "/a/b/c"), "b/c");
    EXPECT_EQ(P::pathDifference("/x", "/a/b"), "");
    EXPECT_EQ(P::pathDifference("/a/b", "/a/b"), "");
    EXPECT_EQ(P::commonPath("/a/b/c", "/a/b/d"), "/a/b");
    EXPECT_EQ(P::commonPath("a/b", "c/d"), "");
    // Dots are resolved before comparing: the first path becomes /a/b/c, which is then wholly
    // contained in the second.
    EXPECT_EQ(P::commonPath("/a/./b/../b/c", "/a/b/c/d"), "/a/b/c");
    EXPECT_EQ(P::pathRelativeToComponent("/a/b/c", "b"), fnd::String("c"));
    // A component that is not in the path gives null, which sets it apart from an empty remainder.
    EXPECT_FALSE(P::pathRelativeToComponent("/a/b/c", "z"));

    EXPECT_EQ(P::stringWithLastComponents("/a/b/c", 2), "b/c");
    // Asking for more components than there are returns the whole path, with its leading slash.
    EXPECT_EQ(P::stringWithLastComponents("/a/b", 5), "/a/b");
    EXPECT_EQ(P::parentPathComponent("/a/b/c.txt"), "b");
    // The extension is compared without regard to case.
    EXPECT_TRUE(P::hasExtension("/a/photo.JPG", "jpg"));
    EXPECT_FALSE(P::hasExtension("/a/photo", "jpg"));
    EXPECT_EQ(P::stringByChangingLastComponentTo("/a/b.txt", "c.png"), "/a/c.png");
    EXPECT_EQ(P::stringByChangingPathExtensionTo("/a/b.txt", "png"), "/a/b.png");
    EXPECT_EQ(P::stringByAppendingPathComponents("/a", { "b", "c" }), "/a/b/c");
    EXPECT_EQ(P::stringByAppendingPathComponents("/a", {}), "/a");
}

using NSStringPathnameFiles = FilesTempFolder;

TEST_F(NSStringPathnameFiles, UniquePaths)
{
    writeFile("photo.jpg");
    writeFile("photo_1.jpg");
    // Both the plain name and the one with _1 are taken, so the counter goes on to 2. A free name,
    // as in the next check, comes back unchanged.
    EXPECT_EQ(P::uniquePath(at("photo.jpg")), at("photo_2.jpg"));
    EXPECT_EQ(P::uniquePath(at("fresh.jpg")), at("fresh.jpg"));
    writeFile("a.b.jpg");
    // The number goes before the first dot of the name, not before the last extension.
    EXPECT_EQ(P::uniquePath(at("a.b.jpg")), at("a_1.b.jpg"));
    // A dangling link occupies its name too.
    fnd::FileManager::defaultManager().createSymbolicLinkAtPath(at("link.txt"), at("nowhere"));
    // An existence test that follows links would find nothing at the missing target and hand out a
    // name that is already in use.
    EXPECT_EQ(P::uniquePath(at("link.txt")), at("link_1.txt"));

    // The folder does not exist yet, and that is accepted. Only a path that exists and is not a
    // directory is refused, as the photo shows further down.
    const auto stamped = P::uniquePathWithExtension(at("new/folder"), "plist");
    ASSERT_TRUE(stamped);
    EXPECT_EQ(fnd::path::deletingLastPathComponent(*stamped), at("new/folder"));
    EXPECT_EQ(fnd::path::lastPathComponent(*stamped).length(), 15u + 6u); // yyyyMMddHHmm + ms + ".plist"

    std::vector<std::string> lines;
    auto previous = fnd::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_FALSE(P::uniquePathWithExtension(at("photo.jpg"), "plist"));
    // The sink holds a reference to the local lines, so the previous one has to be back before
    // this scope ends. It comes before the ASSERT because a failed ASSERT leaves the test at once.
    fnd::setLogSinkForTesting(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "NSString:uniquePathWithExtension: " + at("photo.jpg").str() + " is not a directory\n");
}

TEST_F(NSStringPathnameFiles, ItemFlags)
{
    writeFile("plain.txt");
    writeFile(".hidden");
    makeFolder("Folder");
    makeFolder("Tool.app");
    struct Case {
        const char* name;
        bool file, folder, visible;
    } cases[] = {
        { "plain.txt", true, false, true },
        { ".hidden", true, false, false },
        { "Folder", false, true, true },
        { "Tool.app", false, false, true }, // a package is no folder
    };
    for (const Case& c : cases) {
        // Each flag starts as the opposite of what is expected, so a flag the function forgets to
        // write fails the check.
        bool file = !c.file, folder = !c.folder, visible = !c.visible;
        ASSERT_TRUE(P::isFilePath(at(c.name), &file, &folder, &visible)) << c.name;
        EXPECT_EQ(file, c.file) << c.name;
        EXPECT_EQ(folder, c.folder) << c.name;
        EXPECT_EQ(visible, c.visible) << c.name;
    }
    bool untouched = true;
    // For a missing path the answer is false and the flag keeps its old value. Outputs the caller
    // does not want may be passed as null.
    EXPECT_FALSE(P::isFilePath(at("missing"), &untouched, nullptr, nullptr));
    EXPECT_TRUE(untouched);
}

namespace {

// Display components of the test paths, as a desktop file manager shows them.
class MenuDisplayDouble {
public:
    explicit MenuDisplayDouble(std::map<std::string, std::vector<std::string>> table)
        : table_(std::move(table))
    {
        // The hook is global and captures this object, so the double has to stay alive and in
        // place while it is installed. The former hook is kept for the destructor to put back.
        previous_ = NSFileManagerSearch::setComponentsToDisplayHook([this](const fnd::String& path) -> fnd::Ref<fnd::Array> {
            auto found = table_.find(path.str());
            // Null stands for a path without display components; the title then falls back to the
            // last path component, as with Thing.app below.
            if (found == table_.end())
                return nullptr;
            auto components = fnd::Array::createMutable();
            for (const std::string& c : found->second)
                components->addObject(c);
            return components;
        });
    }
    ~MenuDisplayDouble() { NSFileManagerSearch::setComponentsToDisplayHook(previous_); }

private:
    std::map<std::string, std::vector<std::string>> table_;
    NSFileManagerSearch::DisplayComponentsHook previous_;
};

std::vector<std::string> menuTitles(std::initializer_list<const char*> paths)
{
    auto input = fnd::Array::createMutable();
    for (const char* p : paths)
        input->addObject(p);
    auto titles = uniqueMenuItemNamesForFullPaths(*input);
    std::vector<std::string> out;
    // An empty input makes the function return null, which this helper turns into an empty list. A
    // test that must see the null calls the function directly.
    if (titles)
        for (const auto& t : *titles)
            out.push_back(t.asString().str());
    return out;
}

} // namespace

TEST(UniqueMenuItemNames, EquallyNamedApplications)
{
    // The entry for / supplies the start-up volume's display name. Paths whose components begin
    // with that name are shown with a leading slash, while another volume, such as Backup, is
    // shown by name.
    MenuDisplayDouble display({
        { "/", { "Disk" } },
        { "/Applications/Foo.app", { "Disk", "Applications", "Foo" } },
        { "/Volumes/Backup/Applications/Foo.app", { "Backup", "Applications", "Foo" } },
        { "/Applications/Bar.app", { "Disk", "Applications", "Bar" } },
        { "/Users/me/Apps/Bar.app", { "Disk", "Users", "me", "Apps", "Bar" } },
        { "/Users/you/Apps/Bar.app", { "Disk", "Users", "you", "Apps", "Bar" } },
        { "/A/Baz.app", { "Disk", "A", "Baz" } },
        { "/B/Baz.app", { "Disk", "B", "Baz" } },
        { "/A/Qux.app", { "Disk", "A", "Qux" } },
        { "/B/Qux.app", { "Disk", "B", "Qux" } },
    });
    const std::string dash = "  \u2014  ";
    // Both paths end in Applications and Foo, so only the volume tells them apart. Disk becomes
    // the leading slash, and Backup is written out.
    EXPECT_EQ(menuTitles({ "/Applications/Foo.app", "/Volumes/Backup/Applications/Foo.app" }),
        (std::vector<std::string> { "Foo" + dash + "/Applications", "Foo" + dash + "Backup/Applications" }));
    // Each group of equal names is resolved on its own, so Baz and Qux can carry the same folder
    // suffixes.
    EXPECT_EQ(menuTitles({ "/A/Baz.app", "/B/Baz.app", "/A/Qux.app", "/B/Qux.app" }),
        (std::vector<std::string> { "Baz" + dash + "/A", "Baz" + dash + "/B", "Qux" + dash + "/A", "Qux" + dash + "/B" }));
    // Deeper folders keep an ellipsis for what is left out; the order is the input's.
    EXPECT_EQ(menuTitles({ "/Users/me/Apps/Bar.app", "/Applications/Bar.app", "/Users/you/Apps/Bar.app" }),
        (std::vector<std::string> { "Bar" + dash + "\u2026/me/Apps", "Bar" + dash + "/Applications", "Bar" + dash + "\u2026/you/Apps" }));
    // A name that occurs once needs no folder suffix.
    EXPECT_EQ(menuTitles({ "/Applications/Foo.app" }), (std::vector<std::string> { "Foo" }));
    EXPECT_EQ(menuTitles({ "/unknown/Thing.app", "/Applications/Foo.app" }), (std::vector<std::string> { "Thing.app", "Foo" }));
    EXPECT_EQ(uniqueMenuItemNamesForFullPaths(*fnd::Array::create()), nullptr);
}

TEST(UniqueMenuItemNames, SamePathTwiceLogsAndKeepsTitles)
{
    // Two identical paths have no component that differs, so no suffix can separate them. Both
    // titles have to come back all the same, equal to each other, with the problem written to the
    // log.
    MenuDisplayDouble display({ { "/", { "Disk" } }, { "/A/Foo.app", { "Disk", "A", "Foo" } } });
    std::vector<std::string> lines;
    auto previous = fnd::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
    const auto titles = menuTitles({ "/A/Foo.app", "/A/Foo.app" });
    fnd::setLogSinkForTesting(previous);
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(titles[0], titles[1]);
    // The check has to stop the test here, since reading the first line of an empty list would be
    // undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("Could not disambiguate paths (1) in ", 0), 0u);
}
