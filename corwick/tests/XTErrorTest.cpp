// Result codes, their names and the error objects that carry them.

#include "corwick/base/XTError.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"

#include <gtest/gtest.h>

TEST(XTError, ComposesCodesWithoutMasking)
{
    // The severity fills the top 4 bits, the family the next 12 and the code the low 16: 3, 0x011
    // and 0x000D join to 0x3011000D.
    EXPECT_EQ(XTError::resultWithSeverity(3, 0x11, 13), 0x3011000Du);
    // Success is the information code 0 of family 1, hence the same number as infoCode(0) below.
    // The short helpers all use family 1.
    EXPECT_EQ(XTError::noError(), 0x10010000u);
    EXPECT_EQ(XTError::fatalCode(2), 0x50010002u);
    EXPECT_EQ(XTError::critCode(9), 0x40010009u);
    EXPECT_EQ(XTError::errCode(1), 0x30010001u);
    EXPECT_EQ(XTError::warnCode(5), 0x20010005u);
    EXPECT_EQ(XTError::infoCode(0), 0x10010000u);
}

TEST(XTError, NamesSeverityFamilyAndCode)
{
    struct Case {
        uint32_t code;
        const char* severity;
        const char* family;
        const char* codeName;
    };
    // The meaning of a code can depend on its family: 13 is a blocked path under File but a
    // completed job under JobControl. A code without a name gives an empty string, whereas unknown
    // severities and families get a text of their own.
    const Case cases[] = {
        { 0x3011000D, "Error", "Unknown family", "" },
        { 0x20020005, "Warning", "Message", "Not Exist" },
        { 0x3003000E, "Error", "Plugins", "Unable to Load Code" },
        { 0x3003000F, "Error", "Plugins", "Unable to Create Instance" },
        { 0x30030010, "Error", "Plugins", "Dependency Cycle" },
        { 0x3001000E, "Error", "General", "" }, // 14 is named only in families 3, 9 and 12
        { 0x3009000D, "Error", "File", "File Path is Blocked" },
        { 0x3009000F, "Error", "File", "File Write Failed" },
        { 0x100C000D, "Information", "JobControl", "Job Completed Successfully" },
        { 0x100C000E, "Information", "JobControl", "Job Was Cancelled" },
        { 0x70010008, "Unknown error severity", "General", "Duplicate Key" },
        { 0x600F0009, "Total", "OS", "" },
        { 0x000E0000, "None", "Cache", "None" },
        { 0x40050009, "Critical", "Thread", "" },
        { 0x3010FFFF, "Error", "Unknown family", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto error = XTError::errorWithErrorCode(c.code);
        EXPECT_EQ(error->getSeverityString(), c.severity);
        EXPECT_EQ(error->getFamilyString(), c.family);
        EXPECT_EQ(error->getCodeString(), c.codeName);
    }
    // The family reads back as a plain number, 0x011 = 17, even when it has no name.
    EXPECT_EQ(XTError::errorWithErrorCode(0x3011000D)->family(), 17u);
}

TEST(XTError, OnlyExactSuccessIsNoError)
{
    // The whole value must match: an information code other than 0 counts as an error, and so does
    // a plain zero.
    EXPECT_FALSE(XTError::errorWithErrorCode(0x10010000)->hasError());
    EXPECT_TRUE(XTError::errorWithErrorCode(0x10010001)->hasError());
    EXPECT_TRUE(XTError::errorWithErrorCode(0)->hasError());
    EXPECT_FALSE(XTError::noErrorObj()->hasError());
    // Both calls answer the same shared object.
    EXPECT_EQ(XTError::noErrorObj(), XTError::noErrorObj());
}

TEST(XTError, DescriptionNamesEveryPart)
{
    auto error = XTError::errorWithSeverity(2, 2, 5);
    EXPECT_EQ(error->description(),
        "ERROR --- SEVERITY: Warning(2); FAMILY: Message(2); CODE: Not Exist(5)");
}

TEST(XTError, WrapsAnErrorOfAnotherDomain)
{
    auto info = fnd::Dictionary::create(
        { { fnd::Value(fnd::NSFilePathErrorKey), fnd::Value("/tmp/x") } });
    auto wrapped = XTError::errorWithDomain(fnd::String(fnd::NSPOSIXErrorDomain), 2, info);
    // A foreign error has no composed code, so errorCode and family are 0 while code() answers the
    // number of the wrapped error.
    EXPECT_EQ(wrapped->errorCode(), 0u);
    EXPECT_EQ(wrapped->family(), 0u);
    EXPECT_EQ(wrapped->code(), 2);
    // The zero errorCode does not mean success: a wrapped error always reads as an error here.
    EXPECT_TRUE(wrapped->hasError());
    EXPECT_EQ(wrapped->description(),
        fnd::Error::create(fnd::String(fnd::NSPOSIXErrorDomain), 2, info)->description());
    EXPECT_EQ(wrapped->baseError()->domain(), fnd::NSPOSIXErrorDomain);

    // Made without the file path that the first one carries; domain and code alone decide that
    // they are equal.
    auto same = XTError::errorWithError(fnd::Error::posix(2));
    // Same domain but code 13 instead of 2, so it must not be equal.
    auto other = XTError::errorWithDomain(fnd::String(fnd::NSPOSIXErrorDomain), 13);
    EXPECT_TRUE(wrapped->isEqualToError(*same));
    EXPECT_FALSE(wrapped->isEqualToError(*other));
    // An error without a domain equals no error, not even one of the same code.
    auto plain = XTError::errorWithErrorCode(0x30010001);
    EXPECT_FALSE(plain->isEqualToError(*XTError::errorWithErrorCode(0x30010001)));
    EXPECT_FALSE(wrapped->isEqualToError(*plain));
}

TEST(XTError, CopiesAreTheSameErrorButExtendedOnesAreNew)
{
    auto error = XTError::errorWithErrorCode(0x30010001);
    // A plain error answers itself as its copy, so no second object is made.
    EXPECT_EQ(error->copy().get(), error.get());
    EXPECT_FALSE(error->hasExtendedError());
    EXPECT_EQ(error->extendedError(), nullptr);

    // Takes over the code of the plain error and adds a dictionary of values that can be changed.
    auto extended = XTExtendedError::createWithError(*error);
    EXPECT_EQ(extended->errorCode(), 0x30010001u);
    EXPECT_TRUE(extended->hasExtendedError());
    EXPECT_EQ(extended->extendedError(), extended.get());
    extended->setValue(fnd::Value("disk full"), "reason");

    auto copy = fnd::dynamicRefCast<XTExtendedError>(extended->copy());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), extended.get());
    // The copy needs its own mutable dictionary, or a change to one error would show in the other.
    EXPECT_NE(copy->errorInfo().get(), extended->errorInfo().get());
    EXPECT_TRUE(copy->errorInfo()->isMutable());
    EXPECT_EQ(copy->valueForKey("reason").asString(), "disk full");
    // Storing an empty value clears the key in the copy, and the original must still hold its
    // text.
    copy->setValue(fnd::Value(), "reason");
    EXPECT_TRUE(copy->valueForKey("reason").isNil());
    EXPECT_EQ(extended->valueForKey("reason").asString(), "disk full");
}
