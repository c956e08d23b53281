/*
 * Builds the XML property lists printed for attach and info. Each entity becomes a dictionary
 * holding its device name and whether it is potentially mountable, plus its mount point when it
 * has one. attachPropertyList puts the entities under system-entities; infoPropertyList lists each
 * image's path with its entities under images. Image paths and mount points pass through pathText,
 * while device names go in as they are.
 */
#include "platform/diskimage/DiskImagePlist.hpp"

#include "platform/coding/PropertyList.hpp"
#include "platform/diskimage/PathText.hpp"

namespace velmor::diskimage {

namespace {

coding::Array entitiesArray(const std::vector<SystemEntity>& entities) {
    coding::Array array;
    array.reserve(entities.size());
    for (const auto& entity : entities) {
        coding::Object item{{"dev-entry", entity.devEntry}, {"potentially-mountable", entity.potentiallyMountable}};
        // An entity without a mount point gets no mount-point key at all, rather than an empty
        // string.
        if (entity.mountPoint) {
            item.set("mount-point", pathText(*entity.mountPoint));
        }
        array.push_back(std::move(item));
    }
    return array;
}

} // namespace

std::string attachPropertyList(const std::vector<SystemEntity>& entities) {
    return coding::toXMLPropertyList(coding::Object{{"system-entities", entitiesArray(entities)}});
}

std::string infoPropertyList(const std::vector<AttachedImage>& images) {
    coding::Array list;
    list.reserve(images.size());
    for (const auto& image : images) {
        list.push_back(coding::Object{{"image-path", pathText(image.imagePath)},
                                      {"system-entities", entitiesArray(image.entities)}});
    }
    return coding::toXMLPropertyList(coding::Object{{"images", std::move(list)}});
}

} // namespace velmor::diskimage
