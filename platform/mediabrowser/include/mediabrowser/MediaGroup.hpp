#pragma once
// wd::MediaGroup: a named group of a source's objects (an album, a folder),
// with child groups and attributes ("uuid").
// Threads: safe; members are guarded by the group's lock and handed out as copies.
#include "mediabrowser/MediaObject.hpp"

#include <vector>

namespace wd {

class MediaGroup : public fnd::Object {
    FND_CLASS(MediaGroup, fnd::Object)
public:
    /// initWithTypeIdentifier:.
    static fnd::Ref<MediaGroup> create(const fnd::String& typeIdentifier);

    fnd::String typeIdentifier() const;
    int type() const;
    void setType(int type);
    fnd::String ID() const;
    void setID(const fnd::String& identifier);
    fnd::String name() const;
    void setName(const fnd::String& name);
    fnd::Ref<cg::Image> icon() const;
    void setIcon(fnd::Ref<cg::Image> icon);
    std::vector<fnd::Ref<MediaObject>> mediaObjects() const;
    void setMediaObjects(std::vector<fnd::Ref<MediaObject>> objects);
    std::vector<fnd::Ref<MediaGroup>> childGroups() const;
    void setChildGroups(std::vector<fnd::Ref<MediaGroup>> groups);
    fnd::Value attributeForKey(std::string_view key) const;
    void setAttribute(const fnd::Value& value, std::string_view key);
    /// Key-value access: "mediaObjects" (an array, so "mediaObjects.path"
    /// answers the objects' paths), "childGroups", "name", "ID",
    /// "typeIdentifier", then the attributes ("uuid", ...).
    fnd::Value valueForKey(std::string_view key) const override;

private:
    explicit MediaGroup(fnd::String typeIdentifier);
    mutable std::mutex mutex_;
    fnd::String typeIdentifier_;
    fnd::String identifier_;
    fnd::String name_;
    int type_ = 0;
    fnd::Ref<cg::Image> icon_;
    std::vector<fnd::Ref<MediaObject>> objects_;
    std::vector<fnd::Ref<MediaGroup>> children_;
    fnd::Ref<fnd::Dictionary> attributes_;
};

} // namespace wd
