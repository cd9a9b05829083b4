// XTFileOperation: the forms, linked sources, copies and the description.

#include "corwick/files/XTFileOperation.hpp"
#include "fnd/Dictionary.hpp"

#include <gtest/gtest.h>

// Needs no files: building an operation only records paths and codes. The "into" forms share the
// operation code of the plain ones and differ in the directory flag, which says that the
// destination is the folder receiving the item, not its new name.
TEST(XTFileOperation, FormsSetCodesAndDirectoryFlag)
{
    struct Case {
        const char* label;
        fnd::Ref<XTFileOperation> operation;
        uint32_t code;
        bool into;
    };
    Case cases[] = {
        { "copy", XTFileOperation::createCopyWithSourcePath("/a/x", "/b/y"), kXTFMCopyOperation, false },
        { "copy into", XTFileOperation::createCopyWithSourcePathIntoDestinationPath("/a/x", "/b"),
            kXTFMCopyOperation, true },
        { "move", XTFileOperation::createMoveWithSourcePath("/a/x", "/b/y"), kXTFMMoveOperation, false },
        { "move into", XTFileOperation::createMoveWithSourcePathIntoDestinationPath("/a/x", "/b"),
            kXTFMMoveOperation, true },
        { "delete", XTFileOperation::createDeleteWithSourcePath("/a/x"), kXTFMDeleteOperation, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.operation->operation(), c.code);
        EXPECT_EQ(c.operation->destinationIsDirectory(), c.into);
        EXPECT_EQ(c.operation->sourcePath(), fnd::String("/a/x"));
        EXPECT_FALSE(c.operation->error());
        // No final destination is known before the work has run, so it starts empty, as does the
        // error.
        EXPECT_FALSE(c.operation->finalDestination());
        EXPECT_EQ(c.operation->options(), 0u);
    }
    // A delete has a source only, so code that handles operations of several kinds must expect an
    // empty destination.
    EXPECT_FALSE(XTFileOperation::createDeleteWithSourcePath("/a/x")->destinationPath());
}

TEST(XTFileOperation, LinkedOperationSuppliesTheSource)
{
    auto first = XTFileOperation::createCopyWithSourcePath("/a/x", "/b/x");
    auto second = XTFileOperation::createMoveWithSourcePath("/elsewhere", "/c/x");
    // The link takes precedence over the path given at creation: "/elsewhere" is no longer used,
    // even while the first operation has no result to offer.
    second->setLinkedOperation(first);
    EXPECT_FALSE(second->source()); // the first has not run yet
    // Stands for the first operation having run. It asked for "/b/x" but ended at "/b/x (1)", and
    // the second must take up the name really used.
    first->setFinalDestinationPath(fnd::String("/b/x (1)"));
    EXPECT_EQ(second->sourcePath(), fnd::String("/b/x (1)"));
}

TEST(XTFileOperation, CopyKeepsFieldsButNotTheRoot)
{
    auto context = fnd::Dictionary::create({ { fnd::Value("k"), fnd::Value("v") } });
    auto original = XTFileOperation::createCopyWithSourcePathIntoDestinationPath("/a/x", "/b", context);
    // The fields get values other than their defaults, so one that was not copied would show. File
    // and directory modes differ from each other to catch a mix-up of the two.
    original->setFinalDestinationPath(fnd::String("/b/x"));
    original->setDestinationRootPath(fnd::String("/b"));
    original->setOptions(kXTFMUniqueNameOption | kXTFMNotifyFailureOption);
    original->setFilePermissions(0640);
    original->setDirPermissions(0750);
    original->setCancelled(true);
    original->setError(XTError::errorWithDomain(fnd::String("D"), 3));

    fnd::Ref<XTFileOperation> copy = original->copyOperation();
    EXPECT_NE(copy.get(), original.get());
    EXPECT_EQ(copy->sourcePath(), original->sourcePath());
    EXPECT_EQ(copy->destinationPath(), original->destinationPath());
    EXPECT_EQ(copy->finalDestinationPath(), original->finalDestinationPath());
    EXPECT_EQ(copy->operation(), kXTFMCopyOperation);
    // The copy holds the same context object, not a duplicate, so a change made through one
    // operation is seen by the other. The error below is shared in the same way.
    EXPECT_EQ(copy->context().get(), context.get());
    EXPECT_EQ(copy->options(), original->options());
    EXPECT_EQ(copy->filePermissions(), 0640u);
    EXPECT_EQ(copy->dirPermissions(), 0750u);
    EXPECT_TRUE(copy->isCancelled());
    EXPECT_TRUE(copy->destinationIsDirectory());
    EXPECT_EQ(copy->error().get(), original->error().get());
    // The root is the one field set above that the copy leaves behind.
    EXPECT_FALSE(copy->destinationRoot());
}

TEST(XTFileOperation, DescriptionNamesThePaths)
{
    auto operation = XTFileOperation::createCopyWithSourcePath("/a/x", "/b/y");
    operation->setFinalDestinationPath(fnd::String("/b/y"));
    // Searches for labels and a path instead of comparing the full text, so the layout may change
    // freely.
    std::string text = operation->description().str();
    EXPECT_NE(text.find("source"), std::string::npos);
    EXPECT_NE(text.find("finalDestination"), std::string::npos);
    EXPECT_NE(text.find("/a/x"), std::string::npos);
}
