// The XMP schemas the library reads and writes, each URI and prefix spelt once. The URIs of the
// refocus and segment schemas are build settings (PARALLAXOR_REFOCUS_NS, PARALLAXOR_SEGMENT_NS),
// so the values live in Namespaces.cpp, built with them; headers of every target may include
// this one. They are constant-initialised: tables at namespace scope may copy them at load.
#pragma once

namespace stereo {
namespace ns {

struct Schema {
  const char* uri;
  const char* prefix;
};

extern const Schema kRdf;
extern const Schema kXmpNote;  // xmpNote: HasExtendedXMP
extern const Schema kGDepth;
extern const Schema kGFocus;
extern const Schema kGImage;
extern const Schema kRefocus;  // QavRefocus
extern const Schema kSegment;  // QavSegment

// The property of the standard packet that names the extended packet's GUID.
extern const char* const kHasExtendedXmp;

}  // namespace ns
}  // namespace stereo
