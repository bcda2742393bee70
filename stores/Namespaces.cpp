/*
 * Defines the schema URIs and prefixes used to match packet text and to address XMP properties.
 */
#include "stores/Namespaces.h"

namespace stereo {
namespace ns {

const Schema kRdf = {"http://www.w3.org/1999/02/22-rdf-syntax-ns#", "rdf"};
// guidInText matches this prefix literally; a packet that binds the URI to another prefix is read
// through the toolkit.
const Schema kXmpNote = {"http://ns.adobe.com/xmp/note/", "xmpNote"};
const Schema kGDepth = {"http://ns.google.com/photos/1.0/depthmap/", "GDepth"};
const Schema kGFocus = {"http://ns.google.com/photos/1.0/focus/", "GFocus"};
const Schema kGImage = {"http://ns.google.com/photos/1.0/image/", "GImage"};
const Schema kRefocus = {PARALLAXOR_REFOCUS_NS, "QavRefocus"};
const Schema kSegment = {PARALLAXOR_SEGMENT_NS, "QavSegment"};

const char* const kHasExtendedXmp = "HasExtendedXMP";

}  // namespace ns
}  // namespace stereo
