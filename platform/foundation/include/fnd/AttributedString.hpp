#pragma once
// AttributedString (NSAttributedString / NSMutableAttributedString): text
// with attribute runs. Each run covers a range of UTF-16 units and holds an
// immutable attribute dictionary (name -> value); adjacent runs with equal
// attributes are merged, so runs() is canonical and equality is text plus
// runs. Attribute values (fonts, colours, paragraph styles, shadows) are
// opaque here: the library that owns them supplies them and their coders.
// Mutability is fixed at creation; mutating an immutable string throws
// NSInternalInconsistencyException, a range outside the text throws
// NSRangeException.
// Ownership: the string holds its text and a reference to each run's dictionary.
// Threads: immutable ones are shareable; mutable ones are confined to their owner.

#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/Range.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstddef>
#include <vector>

namespace fnd {

class AttributedString final : public Object {
    FND_CLASS_STATIC(AttributedString, Object)
    struct Run {
        Range range;
        Ref<Dictionary> attributes; // never null (empty when the run has none)
    };

    /// The whole text with one set of attributes (none when null).
    static Ref<AttributedString> create(const String& text, const Ref<Dictionary>& attributes = {});
    static Ref<AttributedString> createMutable(const String& text = {}, const Ref<Dictionary>& attributes = {});
    /// From runs that cover the text in order (used by the coders); null when
    /// the runs do not cover exactly [0, length) without gaps.
    static Ref<AttributedString> createWithRuns(const String& text, const std::vector<Run>& runs, bool isMutable = false);

    const ClassInfo& objectClass() const override;
    static const ClassInfo& mutableClass();
    bool isMutable() const noexcept { return mutable_; }

    const String& string() const noexcept { return text_; }
    /// In UTF-16 units.
    size_t length() const noexcept;
    /// The attributes at `index` and, when asked, the range of its run.
    Ref<Dictionary> attributesAtIndex(size_t index, Range* effectiveRange = nullptr) const;
    /// One attribute at `index`; the effective range is the longest range
    /// around the index with the same value (nil values included).
    Value attributeAtIndex(const String& name, size_t index, Range* effectiveRange = nullptr) const;
    const std::vector<Run>& runs() const noexcept { return runs_; }
    /// attributedSubstringFromRange: (immutable).
    Ref<AttributedString> attributedSubstring(Range range) const;

    // Mutation (mutable strings only).
    /// Replaces the characters; the new text takes the attributes of the
    /// first replaced character (or of the character before an insertion,
    /// or of the first character when inserting at 0).
    void replaceCharacters(Range range, const String& text);
    void replaceCharacters(Range range, const AttributedString& text);
    void deleteCharacters(Range range);
    void insertAttributedString(const AttributedString& text, size_t index);
    void appendAttributedString(const AttributedString& text);
    /// Null clears the attributes of the range.
    void setAttributes(const Ref<Dictionary>& attributes, Range range);
    /// A nil value throws NSInvalidArgumentException.
    void addAttribute(const String& name, const Value& value, Range range);
    void addAttributes(const Dictionary& attributes, Range range);
    void removeAttribute(const String& name, Range range);
    void setAttributedString(const AttributedString& text);

    /// Each run's text followed by its attributes in the old-style form
    /// ("Hello{\n    NSFont = Helvetica;\n}").
    String description() const override;
    /// Same text and same runs (mutability is not compared).
    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    /// Immutable: the string itself; mutable: an immutable copy.
    Ref<Object> copy() const override;
    Ref<Object> mutableCopy() const override;
    /// Own block + the text + each run's dictionary.
    size_t sizeOf() const override;

private:
    AttributedString(String text, std::vector<Run> runs, bool isMutable);
    /// NSInternalInconsistencyException unless mutable.
    void checkMutable(const char* method) const;
    /// NSRangeException unless the range lies inside the text.
    void checkRange(const char* method, Range range) const;
    String text_;
    std::vector<Run> runs_;
    bool mutable_;
};

} // namespace fnd
