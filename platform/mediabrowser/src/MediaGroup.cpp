/*
 * Holds one node of the media tree: its names, type, icon, media objects, child groups and free
 * attributes. Each accessor takes mutex_ for its own short read or write and hands out values or
 * list copies, so no caller works under the lock. Two calls in a row are therefore not one atomic
 * step. valueForKey is the string-keyed way in and goes through the same accessors.
 */
#include "mediabrowser/MediaGroup.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"

namespace wd {

FND_DEFINE_CLASS(MediaGroup)

MediaGroup::MediaGroup(fnd::String typeIdentifier)
    : typeIdentifier_(std::move(typeIdentifier))
    , attributes_(fnd::Dictionary::createMutable())
{
}

fnd::Ref<MediaGroup> MediaGroup::create(const fnd::String& typeIdentifier)
{
    return fnd::Ref<MediaGroup>::adopt(new MediaGroup(typeIdentifier));
}

fnd::String MediaGroup::typeIdentifier() const
{
    std::lock_guard lock(mutex_);
    return typeIdentifier_;
}

int MediaGroup::type() const
{
    std::lock_guard lock(mutex_);
    return type_;
}

void MediaGroup::setType(int type)
{
    std::lock_guard lock(mutex_);
    type_ = type;
}

fnd::String MediaGroup::ID() const
{
    std::lock_guard lock(mutex_);
    return identifier_;
}

void MediaGroup::setID(const fnd::String& identifier)
{
    std::lock_guard lock(mutex_);
    identifier_ = identifier;
}

fnd::String MediaGroup::name() const
{
    std::lock_guard lock(mutex_);
    return name_;
}

void MediaGroup::setName(const fnd::String& name)
{
    std::lock_guard lock(mutex_);
    name_ = name;
}

fnd::Ref<cg::Image> MediaGroup::icon() const
{
    std::lock_guard lock(mutex_);
    return icon_;
}

void MediaGroup::setIcon(fnd::Ref<cg::Image> icon)
{
    std::lock_guard lock(mutex_);
    icon_ = std::move(icon);
}

// The list is copied under the lock, so a caller can walk it while another thread sets a new one.
// The media objects themselves are shared, not copied.
std::vector<fnd::Ref<MediaObject>> MediaGroup::mediaObjects() const
{
    std::lock_guard lock(mutex_);
    return objects_;
}

void MediaGroup::setMediaObjects(std::vector<fnd::Ref<MediaObject>> objects)
{
    std::lock_guard lock(mutex_);
    objects_ = std::move(objects);
}

std::vector<fnd::Ref<MediaGroup>> MediaGroup::childGroups() const
{
    std::lock_guard lock(mutex_);
    return children_;
}

// Replaces the whole list. Copies handed out by childGroups before this call keep the old groups.
void MediaGroup::setChildGroups(std::vector<fnd::Ref<MediaGroup>> groups)
{
    std::lock_guard lock(mutex_);
    children_ = std::move(groups);
}

fnd::Value MediaGroup::attributeForKey(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    return attributes_->objectForKey(fnd::Value(key));
}

void MediaGroup::setAttribute(const fnd::Value& value, std::string_view key)
{
    std::lock_guard lock(mutex_);
    // A nil value removes the key, so setting nil is the way to clear an attribute.
    if (value.isNil())
        attributes_->removeObjectForKey(fnd::Value(key));
    else
        attributes_->setObject(value, fnd::Value(key));
}

// The fixed names win over attributes: a value stored with setAttribute under "name" is reached by
// attributeForKey but not here. No lock is taken at this level, because each getter takes mutex_
// itself.
fnd::Value MediaGroup::valueForKey(std::string_view key) const
{
    if (key == "mediaObjects" || key == "childGroups") {
        std::vector<fnd::Value> values;
        if (key == "mediaObjects") {
            // The loop runs over the returned copy, which lives until the loop ends, so the lock
            // is not held while the values are built.
            for (auto& object : mediaObjects())
                values.emplace_back(object);
        } else {
            for (auto& group : childGroups())
                values.emplace_back(group);
        }
        return fnd::Value(fnd::Array::create(std::move(values)));
    }
    if (key == "name")
        return fnd::Value(name());
    if (key == "ID")
        return fnd::Value(ID());
    if (key == "typeIdentifier")
        return fnd::Value(typeIdentifier());
    if (key == "type")
        return fnd::Value(type());
    return attributeForKey(key);
}

} // namespace wd
