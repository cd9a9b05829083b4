/*
 * Builds XTFolder objects and fills their two lists. The factories allocate first and then run the
 * inherited initialiser, so a path or URL it rejects yields null instead of a half-made folder.
 * Setters and adders keep both lists mutable, because later adds append in place. The leaf mark is
 * only ever cleared here, when the folder list has content.
 */
#include "corwick/files/XTFolder.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(XTFolder)

namespace {

fnd::Ref<fnd::Array> mutableList(const fnd::Ref<fnd::Array>& list)
{
    // A list that is already mutable is kept as is, so the caller and the folder then share one
    // array.
    if (!list || list->isMutable())
        return list;
    return fnd::staticRefCast<fnd::Array>(list->mutableCopy());
}

void appendAll(fnd::Ref<fnd::Array>& list, const fnd::Array& more)
{
    if (!list)
        list = fnd::Array::createMutable();
    list->addObjectsFromArray(more);
}

} // namespace

fnd::Ref<XTFolder> XTFolder::fileWithPath(const std::optional<fnd::String>& path)
{
    auto folder = fnd::Ref<XTFolder>::adopt(new XTFolder());
    return folder->initWithPath(path) ? folder : nullptr;
}

fnd::Ref<XTFolder> XTFolder::fileWithURL(const std::optional<fnd::String>& url)
{
    auto folder = fnd::Ref<XTFolder>::adopt(new XTFolder());
    return folder->initWithURL(url) ? folder : nullptr;
}

fnd::Ref<XTFolder> XTFolder::fileWithFile(const XTFile* file)
{
    return file ? fileWithPath(file->path()) : nullptr;
}

void XTFolder::setFiles(const fnd::Ref<fnd::Array>& files) { files_ = mutableList(files); }

void XTFolder::setFolders(const fnd::Ref<fnd::Array>& folders)
{
    folders_ = mutableList(folders);
    if (folders_ && !folders_->isEmpty())
        isLeaf_ = false;
}

void XTFolder::addFile(const fnd::Ref<XTFile>& file)
{
    if (!file)
        return;
    if (!files_)
        files_ = fnd::Array::createMutable();
    files_->addObject(file);
}

void XTFolder::addFiles(const fnd::Ref<fnd::Array>& files)
{
    if (files)
        appendAll(files_, *files);
}

void XTFolder::addFolder(const fnd::Ref<XTFolder>& folder)
{
    if (!folder)
        return;
    if (!folders_)
        folders_ = fnd::Array::createMutable();
    folders_->addObject(folder);
    isLeaf_ = false;
}

void XTFolder::addFolders(const fnd::Ref<fnd::Array>& folders)
{
    if (!folders)
        return;
    appendAll(folders_, *folders);
    // Adding an empty array creates the list but leaves the mark alone.
    if (!folders_->isEmpty())
        isLeaf_ = false;
}
