// Documents and file wrappers: reading through the wrapper virtual, the four
// save operations through the virtual write, a failed write keeping the old
// file, folder packages swapped in whole, and names that could leave a folder.

#include "appkit/Document.hpp"
#include "appkit/FileWrapper.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, so a
// comparison with the expected text fails without throwing.
std::string contentsOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

fnd::Ref<fnd::Data> dataOf(std::string_view text) { return fnd::Data::create(text.data(), text.size()); }

// A text document that can be told to fail half way through writing, or to write a folder package.
class NotesDocument : public appkit::Document {
public:
    static fnd::Ref<NotesDocument> make() { return fnd::Ref<NotesDocument>::adopt(new NotesDocument()); }
    // The call is counted before branching, so both files and packages show up in wrapperReads. A
    // folder records its children's names and leaves text alone; a file goes to the base class,
    // which hands its bytes on to readFromData.
    bool readFromFileWrapper(const appkit::FileWrapper& wrapper, const fnd::String& type, fnd::Ref<fnd::Error>* outError) override
    {
        ++wrapperReads;
        if (wrapper.isDirectory()) {
            // Cleared first, so a second package read does not append to the names of the first.
            names.clear();
            for (const auto& [name, child] : wrapper.fileWrappers())
                names.push_back(name.str());
            return true;
        }
        return Document::readFromFileWrapper(wrapper, type, outError);
    }
    bool readFromData(const fnd::Data& data, const fnd::String&, fnd::Ref<fnd::Error>*) override
    {
        // Copied by length, so zero bytes inside the data survive and text does not depend on the
        // Data object's lifetime.
        text.assign(reinterpret_cast<const char*>(data.bytes()), data.length());
        return true;
    }
    // Both logs are filled before the failure check, so a write that is told to fail is recorded
    // as well.
    bool writeToURL(const fnd::URL& url, const fnd::String& type, int operation, const fnd::URL* original,
        fnd::Ref<fnd::Error>* outError) override
    {
        operations.push_back(operation);
        // Just the presence is kept: the raw pointer carries no reference that would keep the URL
        // alive.
        hadOriginal.push_back(original != nullptr);
        if (failHalfWay) {
            // The temporary stream closes at the end of this statement, so the partial file is on
            // disk before the error is returned. With the 33 characters used in the failure test,
            // 33 / 2 = 16 arrive: "new contents tha".
            std::ofstream(url.path().str(), std::ios::binary) << text.substr(0, text.size() / 2);
            *outError = fnd::Error::create(fnd::String(fnd::NSCocoaErrorDomain), appkit::NSFileWriteOutOfSpaceError);
            return false;
        }
        return Document::writeToURL(url, type, operation, original, outError);
    }
    fnd::Ref<appkit::FileWrapper> fileWrapperOfType(const fnd::String& type, fnd::Ref<fnd::Error>* outError) override
    {
        if (!package)
            return Document::fileWrapperOfType(type, outError);
        auto folder = appkit::FileWrapper::initDirectoryWithFileWrappers({});
        // The names returned by these two calls can be ignored: the folder starts empty and the
        // names differ, so there is no clash to rename.
        folder->addRegularFileWithContents(dataOf(text), fnd::String("index.txt"));
        folder->addRegularFileWithContents(dataOf("meta"), fnd::String("meta.plist"));
        return folder;
    }
    fnd::Ref<fnd::Data> dataOfType(const fnd::String&, fnd::Ref<fnd::Error>*) override { return dataOf(text); }

    std::string text;
    std::vector<std::string> names;
    // Grows in step with hadOriginal, one entry for each writeToURL call, so the same index in
    // both describes the same write.
    std::vector<int> operations;
    std::vector<bool> hadOriginal;
    int wrapperReads = 0;
    // Looked at during each save, so a test can switch them between two saves of one document.
    bool failHalfWay = false, package = false;
};

// Wipes what an earlier run left, then creates the folder empty; tests that count directory
// entries rely on this. The path lies in the shared temporary directory, so each test needs its
// own name or it deletes another's files.
fs::path scratchFolder(const char* name)
{
    const fs::path folder = fs::temp_directory_path() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

fnd::Ref<fnd::URL> urlOf(const fs::path& path) { return fnd::URL::fileURLWithPath(fnd::String(path.string())); }

} // namespace

TEST(Document, ReadingReachesTheFileWrapperVirtual)
{
    const fs::path folder = scratchFolder("document-read");
    std::ofstream(folder / "notes.txt") << "héllo wörld";
    auto document = NotesDocument::make();
    EXPECT_EQ(document->displayName(), fnd::String("Untitled"));
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(document->readFromURL(*urlOf(folder / "notes.txt"), fnd::String("public.plain-text"), &error));
    EXPECT_EQ(document->wrapperReads, 1);
    EXPECT_EQ(document->text, "héllo wörld");
    EXPECT_EQ(document->displayName(), fnd::String("notes"));
    EXPECT_EQ(document->fileType(), fnd::String("public.plain-text"));
    // A package: its files, not a link out of it.
    fs::create_directories(folder / "deck.pkg");
    std::ofstream(folder / "deck.pkg" / "a.txt") << "a";
    std::ofstream(folder / "deck.pkg" / "b.txt") << "b";
    fs::create_symlink("/etc/passwd", folder / "deck.pkg" / "link");
    ASSERT_TRUE(document->readFromURL(*urlOf(folder / "deck.pkg"), fnd::String("package"), &error));
    // The comparison is exact, so it fixes the order of the names and also fails if the symbolic
    // link shows up as a child.
    EXPECT_EQ(document->names, (std::vector<std::string> { "a.txt", "b.txt" }));
    // A missing file: NSFileReadNoSuchFileError, nothing adopted.
    EXPECT_FALSE(document->readFromURL(*urlOf(folder / "missing.txt"), fnd::String("x"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), appkit::NSFileReadNoSuchFileError);
    // Still the name from the package read before: the failed read has not replaced the document's
    // URL.
    EXPECT_EQ(document->displayName(), fnd::String("deck"));
    // The base class reads nothing by itself.
    EXPECT_FALSE(appkit::Document::create()->readFromURL(*urlOf(folder / "notes.txt"), fnd::String("x"), &error));
}

TEST(Document, SaveOperationsReachTheVirtualWrite)
{
    const fs::path folder = scratchFolder("document-save");
    auto document = NotesDocument::make();
    document->text = "first";
    // The adopting rows come first on purpose of the check below: when the last two run, fileURL
    // is already save-as.txt, so there is a real value that they must leave in place.
    struct Row {
        int operation;
        const char* file;
        bool adopts;
    } rows[] = { { 0, "save.txt", true }, { 1, "save-as.txt", true }, { 2, "save-to.txt", false }, { 3, "auto.txt", false } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.operation);
        // Holding a reference lets the last branch compare pointers, which demands the very same
        // URL object and not just an equal path.
        const auto before = document->fileURL();
        fnd::Ref<fnd::Error> error;
        ASSERT_TRUE(document->saveToURL(*urlOf(folder / row.file), fnd::String("text"), row.operation, &error));
        EXPECT_EQ(document->operations.back(), row.operation);
        EXPECT_EQ(contentsOf(folder / row.file), "first");
        if (row.adopts)
            EXPECT_EQ(document->fileURL()->path().str(), (folder / row.file).string());
        else
            EXPECT_EQ(document->fileURL().get(), before.get());
    }
    // Saving over a file names it as the original contents.
    document->text = "second";
    ASSERT_TRUE(document->saveToURL(*urlOf(folder / "save.txt"), fnd::String("text"), appkit::NSSaveOperation));
    // The last write replaced an existing save.txt, while the first one found no file there and so
    // had no original to name.
    EXPECT_TRUE(document->hadOriginal.back());
    EXPECT_FALSE(document->hadOriginal.front());
    EXPECT_EQ(contentsOf(folder / "save.txt"), "second");
    // Only the saved files are left: no scratch folders.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4);
    // 7 lies outside the four operations in the table and is refused. It runs after the entry
    // count, which therefore covers the successful saves alone.
    EXPECT_FALSE(document->saveToURL(*urlOf(folder / "x.txt"), fnd::String("text"), 7));
}

TEST(Document, AFailedWriteKeepsTheOldFileAndAnswersTheError)
{
    const fs::path folder = scratchFolder("document-fail");
    std::ofstream(folder / "keep.txt") << "old contents";
    auto document = NotesDocument::make();
    document->text = "new contents that will not arrive";
    document->failHalfWay = true;
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(document->saveToURL(*urlOf(folder / "keep.txt"), fnd::String("text"), appkit::NSSaveOperation, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), appkit::NSFileWriteOutOfSpaceError);
    EXPECT_EQ(contentsOf(folder / "keep.txt"), "old contents");
    // The single entry is keep.txt, so the half-written text must be gone as well, wherever it was
    // put.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_EQ(document->fileURL(), nullptr);
    // The base class has no data to write: 512, and the old file stays.
    EXPECT_FALSE(appkit::Document::create()->saveToURL(*urlOf(folder / "keep.txt"), fnd::String("t"), 0, &error));
    EXPECT_EQ(error->code(), appkit::NSFileWriteUnknownError);
    EXPECT_EQ(contentsOf(folder / "keep.txt"), "old contents");
    // A folder that cannot be written in: the error, no file.
    const fs::path locked = folder / "locked";
    fs::create_directories(locked);
    // Read and execute without write: the folder can be entered and listed, but no entry can be
    // created in it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    document->failHalfWay = false;
    const bool saved = document->saveToURL(*urlOf(locked / "a.txt"), fnd::String("text"), 0, &error);
    // Restored before the expectations, so that the next run's scratchFolder can clear this folder
    // whatever the outcome.
    fs::permissions(locked, fs::perms::owner_all);
    // Root is not held back by permission bits and its save may succeed, so the refusal is checked
    // for other users.
    if (::geteuid() != 0) {
        EXPECT_FALSE(saved);
        EXPECT_EQ(error->code(), appkit::NSFileWriteNoPermissionError);
    }
}

TEST(Document, PackagesAreSwappedInWhole)
{
    const fs::path folder = scratchFolder("document-package");
    // The new package has no such subfolder. Its absence after the save tells a full replacement
    // from a merge, which would have updated index.txt and left this behind.
    fs::create_directories(folder / "deck.pkg" / "old-only");
    std::ofstream(folder / "deck.pkg" / "index.txt") << "old";
    auto document = NotesDocument::make();
    document->package = true;
    document->text = "new";
    ASSERT_TRUE(document->saveToURL(*urlOf(folder / "deck.pkg"), fnd::String("package"), appkit::NSSaveOperation));
    EXPECT_EQ(contentsOf(folder / "deck.pkg" / "index.txt"), "new");
    EXPECT_EQ(contentsOf(folder / "deck.pkg" / "meta.plist"), "meta");
    EXPECT_FALSE(fs::exists(folder / "deck.pkg" / "old-only"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    // A file over a package and back.
    document->package = false;
    // The same path turns from a folder into a regular file, so the save has to replace a whole
    // directory tree with one file.
    ASSERT_TRUE(document->saveToURL(*urlOf(folder / "deck.pkg"), fnd::String("text"), appkit::NSSaveOperation));
    EXPECT_TRUE(fs::is_regular_file(folder / "deck.pkg"));
}

TEST(FileWrapper, NamesThatCouldLeaveTheFolderAreRefused)
{
    // Path separators, the two dot entries and the empty name are tried on both routes into a
    // folder. One bad name makes the initializer answer null for the whole folder, while adding
    // answers an empty name.
    for (const char* name : { "../escape", "a/b", ".", "..", "" }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(appkit::FileWrapper::initDirectoryWithFileWrappers(
            { { fnd::String(name), appkit::FileWrapper::initRegularFileWithContents(dataOf("x")) } }));
        auto folder = appkit::FileWrapper::initDirectoryWithFileWrappers({});
        EXPECT_EQ(folder->addRegularFileWithContents(dataOf("x"), fnd::String(name)), fnd::String());
    }
    auto folder = appkit::FileWrapper::initDirectoryWithFileWrappers({});
    EXPECT_EQ(folder->addRegularFileWithContents(dataOf("1"), fnd::String("a.txt")), fnd::String("a.txt"));
    // A clash is solved by renaming, with the number placed before the extension: the second
    // "a.txt" becomes "a 2.txt". Callers need the returned name to find the child again.
    EXPECT_EQ(folder->addRegularFileWithContents(dataOf("2"), fnd::String("a.txt")), fnd::String("a 2.txt"));
    // Only the parent is created here; "out" must not exist yet, because writeToPath makes it and
    // refuses a path that is already there.
    const fs::path out = scratchFolder("wrapper-write") / "out";
    ASSERT_TRUE(folder->writeToPath(fnd::String(out.string())));
    EXPECT_EQ(contentsOf(out / "a 2.txt"), "2");
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(folder->writeToPath(fnd::String(out.string()), &error)) << "an existing path is not overwritten";
    ASSERT_TRUE(error);
    auto read = appkit::FileWrapper::initWithPath(fnd::String(out.string()));
    ASSERT_TRUE(read && read->isDirectory());
    EXPECT_EQ(read->fileWrappers().size(), 2u);
}
