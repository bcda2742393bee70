// Writing Dynamic Depth photos: the Device tree in the shape Android's reader expects (it finds
// elements by their literal prefixes), the extended packet that carries it, and the file: the
// primary image with its new XMP segments, then the items, with nothing between or after them.
#pragma once

#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "base/Status.h"
#include "format/DynamicDepth.h"

namespace stereo {
namespace dd {

struct ItemOut {
  std::string mime;
  std::string dataUri;
  StereoBuffer bytes;  // not owned
};

// What a Depth Photo lists: the primary (entry 0, implicit), then items in byte order. Camera 0
// holds the primary and the depth map; the item named by originalUri, when set, becomes
// camera 1's Original image.
struct DepthPhoto {
  std::vector<ItemOut> items;
  DepthMap depthMap;  // format, units, measureType, near, far, depthUri, confidenceUri, software
  std::string originalUri;
};

// One rdf:Description holding Device:Container, Device:Profiles and Device:Cameras, with its
// own namespace declarations.
std::string deviceDescription(const DepthPhoto& photo);

// A complete x:xmpmeta document: the description first, then every rdf:Description of
// otherPacket (a serialised packet, may be empty).
std::string composeExtendedPacket(const std::string& description, const std::string& otherPacket);

// The packet without any property of the Device namespace (serialised by the toolkit); empty
// when nothing else is left. false when the packet does not parse.
bool withoutDeviceTree(const StereoBuffer& packet, std::string& out);

// The first rdf:Description of a packet that holds a Device property, as written, with the
// namespace declarations it inherits added to its start tag; empty when there is none.
std::string deviceDescriptionOf(const StereoBuffer& packet);

// An xpacket-wrapped copy of a bare packet.
std::string wrapPacket(const std::string& packet);

// The primary image of jpeg: its bytes up to the end of the first image, without MPF segments
// (their offsets would point into the items) unless keepMpf, for a writer that repoints them.
// out views jpeg itself when nothing is dropped, else scratch, which then holds the copy.
// false when the image has no end.
bool primaryImage(const StereoBuffer& jpeg, Bytes& scratch, StereoBuffer& out,
                  bool keepMpf = false);

// Builds the file: primary (as primaryImage returns it) with its XMP replaced by the two
// packets (linked by the MD5 GUID of the extended one; the standard packet must not yet name
// one), its customized sections kept or dropped, then the items' bytes appended (their mime
// and URI unused here: a run of kept bytes is an item too). The new JPEG is laid out from views
// of primary and the packets and copied once into out, sized for the items up front. false,
// with out unchanged, when packing fails.
bool assemble(const StereoBuffer& primary, const std::string& standardPacket,
              const std::string& extendedPacket, bool keepCustomized,
              const std::vector<ItemOut>& items, Bytes& out);

}  // namespace dd
}  // namespace stereo

namespace stereo {
namespace dd {

// The packet without any property of these namespaces, serialised by the toolkit (empty when
// nothing is left). false when the packet does not parse.
bool withoutNamespaces(const StereoBuffer& packet, const std::vector<std::string>& uris,
                       std::string& out);

}  // namespace dd
}  // namespace stereo

namespace stereo {
namespace dd {

// What a rewrite of a Dynamic Depth photo keeps of the original: the bytes after its primary
// image and the extended packet as read (views into the original's buffers, which must outlive
// the rewrite).
struct OriginalItems {
  StereoBuffer trailer;
  StereoBuffer extendedPacket;
};

// The items of original, taken from the standard and extended packets its unpack found (before
// the write changes them), so that the rewrite need not read the file again. false when
// original has no valid container with bytes after its primary image: nothing to keep.
bool itemsToKeep(const StereoBuffer& original, const StereoBuffer& standardXmp,
                 const StereoBuffer& extendedXmp, OriginalItems& out);

// After the rewrite: rewritten (the packed JPEG, which carries standardPacket and
// extendedPacket) with the original's appended bytes after its own primary image (a new picture
// brings none) and, when the rewrite passed the extended packet through the toolkit (which
// reshapes the Device tree so that Android's reader no longer finds it), the original Device
// tree as written. Ok with out untouched when rewritten lost nothing; an error when the items
// can not be kept, which the write must not go past: the file would lose them.
Status keepContainer(const OriginalItems& original, const StereoBuffer& rewritten,
                     const StereoBuffer& standardPacket, const StereoBuffer& extendedPacket,
                     Bytes& out);

}  // namespace dd
}  // namespace stereo
