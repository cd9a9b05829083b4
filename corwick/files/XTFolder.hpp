#pragma once
// XTFolder: a folder file that also lists files and subfolders handed to it
// (a tree that callers build; nothing is read from the disk for it), and a
// leaf mark. The lists exist only once something was added or set.
// Ownership: the lists hold references to their files and folders.
// Threads: confined (the lists are mutable); the path follows XTFile.

#include "corwick/files/XTFile.hpp"
#include "fnd/Array.hpp"

class XTFolder : public XTFile {
    FND_CLASS(XTFolder, XTFile)
    static fnd::Ref<XTFolder> fileWithPath(const std::optional<fnd::String>& path);
    static fnd::Ref<XTFolder> fileWithURL(const std::optional<fnd::String>& url);
    static fnd::Ref<XTFolder> fileWithFile(const XTFile* file);

    /// Mutable arrays of XTFile and of XTFolder; null until something was added or set.
    const fnd::Ref<fnd::Array>& files() const noexcept { return files_; }
    const fnd::Ref<fnd::Array>& folders() const noexcept { return folders_; }
    /// Replaces the list (an immutable array is kept as a mutable copy; null clears it).
    void setFiles(const fnd::Ref<fnd::Array>& files);
    /// Replaces the list; clears the leaf mark when the list is not empty afterwards.
    void setFolders(const fnd::Ref<fnd::Array>& folders);
    /// Adds do nothing for null.
    void addFile(const fnd::Ref<XTFile>& file);
    void addFiles(const fnd::Ref<fnd::Array>& files);
    /// Clears the leaf mark.
    void addFolder(const fnd::Ref<XTFolder>& folder);
    /// Clears the leaf mark when the list is not empty afterwards.
    void addFolders(const fnd::Ref<fnd::Array>& folders);

    bool isLeaf() const noexcept { return isLeaf_; }
    void setIsLeaf(bool isLeaf) noexcept { isLeaf_ = isLeaf; }

protected:
    XTFolder() = default;
    ~XTFolder() override = default;

private:
    fnd::Ref<fnd::Array> files_;
    fnd::Ref<fnd::Array> folders_;
    bool isLeaf_ = false;
};
