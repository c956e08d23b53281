/*
 * Checks both property lists mostly by parsing the output back with fromPropertyList and comparing
 * the result with expected Values, and once by matching the exact text of a one-entity list. The
 * first test pins the header, the tab layout and the EncodingError for a device name XML cannot
 * hold. The second covers an empty image list and XML special characters in a path. The last feeds
 * paths XML cannot hold and expects them back as file URL text, with the entries around them
 * unchanged.
 */
#include "platform/diskimage/DiskImagePlist.hpp"

#include "platform/coding/Decoding.hpp"
#include "platform/coding/PropertyList.hpp"
#include "platform/fs/URL.hpp"

#include <gtest/gtest.h>

namespace velmor::diskimage {
namespace {

using coding::Array;
using coding::Object;
using coding::Value;

// The three lines the property-list serializer writes first; readers of the attach output search
// for them.
const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\">";

TEST(DiskImagePlistTest, AttachOutputListsEveryEntityWithTheHeaderReadersSearchFor) {
    // Pins the header's length, so a change to its text fails here first, before the prefix
    // searches below.
    ASSERT_EQ(header.size(), 163u);
    const std::string xml = attachPropertyList({
        {"/dev/loop4", false, std::nullopt},
        {"/dev/loop4p1", true, std::string("/media/root/My Data")},
    });
    // rfind from position 0 matches only at the very start, so this checks that the output begins
    // with the header.
    EXPECT_EQ(xml.rfind(header, 0), 0u) << xml;
    // Comparing parsed Values checks the content apart from layout; the entity with no mount point
    // must also lack the mount-point key.
    const Value root = coding::fromPropertyList(xml);
    const Value expected = Object{{"system-entities",
                                   Array{Object{{"dev-entry", "/dev/loop4"}, {"potentially-mountable", false}},
                                         Object{{"dev-entry", "/dev/loop4p1"},
                                                {"potentially-mountable", true},
                                                {"mount-point", "/media/root/My Data"}}}}};
    EXPECT_EQ(root, expected);
    // Laid out as the disk-image tools lay theirs out: an element or a pair of tags to a line,
    // indented by tabs.
    EXPECT_EQ(attachPropertyList({{"/dev/loop4", false, std::nullopt}}),
              header + "\n<dict>\n\t<key>system-entities</key>\n\t<array>\n\t\t<dict>\n"
                       "\t\t\t<key>dev-entry</key>\n\t\t\t<string>/dev/loop4</string>\n"
                       "\t\t\t<key>potentially-mountable</key>\n\t\t\t<false/>\n\t\t</dict>\n\t</array>\n"
                       "</dict>\n</plist>\n");
    // A device name XML cannot hold fails the output instead of making it unreadable.
    EXPECT_THROW(attachPropertyList({{"/dev/loop\x01", false, std::nullopt}}), coding::EncodingError);
}

TEST(DiskImagePlistTest, InfoOutputListsImagesWithTheirEntities) {
    // The second image has no entities and a path with characters XML must escape; it must read
    // back as the same text with an empty entity array.
    const Value root = coding::fromPropertyList(infoPropertyList({
        {"/tmp/a.img", {{"/dev/loop0", true, std::string("/media/root/A")}}},
        {"/tmp/b & <c>.img", {}},
    }));
    const Value expected =
        Object{{"images", Array{Object{{"image-path", "/tmp/a.img"},
                                       {"system-entities", Array{Object{{"dev-entry", "/dev/loop0"},
                                                                        {"potentially-mountable", true},
                                                                        {"mount-point", "/media/root/A"}}}}},
                                Object{{"image-path", "/tmp/b & <c>.img"}, {"system-entities", Array{}}}}}};
    EXPECT_EQ(root, expected);
    // With no images at all, the output still holds an empty images array rather than leaving the
    // key out.
    EXPECT_EQ(coding::fromPropertyList(infoPropertyList({})), (Value(Object{{"images", Array{}}})));
}

// A path XML cannot hold, an image's or a mount point's, is written as its file URL text, which
// reads back to the same bytes; the rest of the output stays as it is.
TEST(DiskImagePlistTest, OutputStaysReadableWhateverBytesAPathHolds) {
    // plain tells whether the path is expected to be written as it is; when false, it must come
    // out as file URL text.
    struct Case {
        std::string path;
        bool plain;
    };
    const Case cases[] = {
        {"/tmp/bad\xff\xfename.img", false},
        {"/tmp/ctl\x01\x1b.img", false},
        {"/tmp/carriage\rreturn.img", false},
        {"/tmp/nonchar\xef\xbf\xbe.img", false},
        {"/tmp/bad\xff 100%25 #a?b;c.img", false},
        {"/tmp/plain 100%25 #a?b;c.img", true},
        {"/tmp/caf\xc3\xa9 new\nline\ttab.img", true},
    };
    // A plain path must read back byte for byte as it is; any other must start with the file URL
    // prefix, and its raw path must give back the case's exact bytes.
    const auto pathWritten = [](const Value& text, const Case& c) {
        const std::string* written = text.get<std::string>();
        ASSERT_TRUE(written);
        if (c.plain) {
            EXPECT_EQ(*written, c.path);
        } else {
            EXPECT_EQ(written->rfind("file:///tmp/", 0), 0u) << *written;
            EXPECT_EQ(URL::fromAbsoluteString(*written).rawPath(), c.path) << *written;
        }
    };
    // An ordinary entity beside the odd one, to show that the odd path changes nothing around it.
    const SystemEntity plain{"/dev/loop1", true, "/media/plain"};
    for (const Case& c : cases) {
        const SystemEntity odd{"/dev/loop0", true, c.path};
        // The odd image sits between two ordinary ones, so a fault in its encoding would show in
        // the entry count or in its neighbours.
        const std::string xml =
            infoPropertyList({{"/tmp/first.img", {plain}}, {c.path, {odd}}, {"/tmp/last.img", {}}});
        Value root;
        // Parsing must succeed whatever bytes the path holds.
        ASSERT_NO_THROW(root = coding::fromPropertyList(xml)) << xml;
        const Array& images = *root.get<Object>()->find("images")->get<Array>();
        ASSERT_EQ(images.size(), 3u) << xml;
        EXPECT_EQ(*images[0].get<Object>()->find("image-path"), Value("/tmp/first.img"));
        EXPECT_EQ(*images[0].get<Object>()->find("system-entities"),
                  Value(Array{Object{{"dev-entry", "/dev/loop1"}, {"potentially-mountable", true},
                                     {"mount-point", "/media/plain"}}}));
        EXPECT_EQ(*images[2].get<Object>()->find("image-path"), Value("/tmp/last.img"));
        pathWritten(*images[1].get<Object>()->find("image-path"), c);
        const Array& entities = *images[1].get<Object>()->find("system-entities")->get<Array>();
        ASSERT_EQ(entities.size(), 1u) << xml;
        pathWritten(*entities[0].get<Object>()->find("mount-point"), c);

        // The attach output puts the odd entity first, and the plain one after it must keep its
        // mount point exactly as written.
        const std::string attached = attachPropertyList({odd, plain});
        ASSERT_NO_THROW(root = coding::fromPropertyList(attached)) << attached;
        const Array& attachedEntities = *root.get<Object>()->find("system-entities")->get<Array>();
        ASSERT_EQ(attachedEntities.size(), 2u) << attached;
        pathWritten(*attachedEntities[0].get<Object>()->find("mount-point"), c);
        EXPECT_EQ(*attachedEntities[1].get<Object>()->find("mount-point"), Value("/media/plain"));
    }
}

} // namespace
} // namespace velmor::diskimage
