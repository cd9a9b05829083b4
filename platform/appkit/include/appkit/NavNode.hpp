#pragma once
// NavNode (NSNavFBENode): one file-system item as the open and save panel
// shows it: its path as text (ill-formed UTF-8 becomes U+FFFD), the bytes
// the file system gave (fileSystemPath: what every file-system call uses, so
// an item whose name is not UTF-8 is still listed and read), the name drawn
// (the last component as text: a name is only ever drawn, never read as a
// format or a resource name), its kind,
// size, modification date, icon and label index. The attributes are read
// once, when the node is made (links are not followed, except to learn
// whether a link leads to a folder); a node whose item vanished since keeps
// them until the next listing leaves it out.
// Listing a folder reads its entries' bytes: a folder that cannot be read
// lists nothing (logged), an entry that vanishes between the listing and its
// attributes is left out.
// Label indexes (0 none, 1-7 the label colours) are 0 unless the host's
// label source (setLabelIndexSource) answers another for the path.
// Ownership: plain values; the icon is retained.
// Threads: any thread for a node; the label source is set on the main thread.

#include "appkit/Image.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace appkit {

class Color;

/// The property names the file lists show and sort by.
inline constexpr std::string_view kNavDisplayNameProperty = "NSNavDisplayNameProperty";
inline constexpr std::string_view kNavPhysicalSizeProperty = "NSNavPhysicalSizeProperty";
inline constexpr std::string_view kNavModificationDateProperty = "NSNavModificationDateProperty";
inline constexpr std::string_view kNavCreationDateProperty = "NSNavCreationDateProperty";
inline constexpr std::string_view kNavKindProperty = "NSNavKindProperty";

class NavNode : public fnd::Object {
    FND_CLASS(NavNode, fnd::Object)
    enum class Kind { File, Folder, Link, BrokenLink, Other };

    /// The node of the item at `path`; null when nothing is there.
    static fnd::Ref<NavNode> nodeWithPath(const fnd::String& path);

    /// The node of the item at the file-system bytes `path`; null when nothing is there.
    static fnd::Ref<NavNode> nodeWithFileSystemPath(std::string path);

    const fnd::String& path() const noexcept { return path_; }
    /// The path's bytes as the file system gave them (path() unless a name is not UTF-8).
    const std::string& fileSystemPath() const noexcept { return fileSystemPath_; }
    /// The last path component as drawable text.
    const fnd::String& displayName() const noexcept { return displayName_; }
    Kind kind() const noexcept { return kind_; }
    /// A folder, or a link to one: it has children.
    bool isDirectory() const noexcept { return kind_ == Kind::Folder || linksToFolder_; }
    /// Names starting with "." (not listed by default).
    bool isInvisible() const noexcept { return displayName_.utf8().starts_with('.'); }
    uint64_t size() const noexcept { return size_; }
    /// Seconds since 1970 (0 when unknown).
    double modificationDate() const noexcept { return modified_; }
    double creationDate() const noexcept { return created_; }
    long labelIndex() const noexcept { return labelIndex_; }
    void setLabelIndex(long index) noexcept { labelIndex_ = index; }
    /// The node's icon (null when none: the cells draw a placeholder).
    fnd::Ref<Image> copyIcon() const { return icon_; }
    void setIcon(fnd::Ref<Image> icon) { icon_ = std::move(icon); }
    /// _labelPatternColorForLabelIndex: through its hook slot; null for no label.
    fnd::Ref<Color> labelPatternColorForLabelIndex(long index);
    /// Whether the item is still at the path.
    bool exists() const;

    /// The items in this folder as FileManager lists them (see above); empty for a file.
    std::vector<fnd::Ref<NavNode>> listChildren() const;
    /// The parent folder's node; null at "/".
    fnd::Ref<NavNode> parentNode() const;

    /// The host's label indexes by path; an empty source gives 0 for every path.
    using LabelIndexSource = std::function<long(const fnd::String& path)>;
    static void setLabelIndexSource(LabelIndexSource source);

    /// `bytes` as text: ill-formed UTF-8 sequences become U+FFFD.
    static fnd::String lossyText(std::string_view bytes);

    fnd::String description() const override;
    NavNode() = default;

private:
    bool readAttributes();
    fnd::String path_, displayName_;
    std::string fileSystemPath_;
    Kind kind_ = Kind::Other;
    bool linksToFolder_ = false;
    uint64_t size_ = 0;
    double modified_ = 0, created_ = 0;
    long labelIndex_ = 0;
    fnd::Ref<Image> icon_;
};

} // namespace appkit
