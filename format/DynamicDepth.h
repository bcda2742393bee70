// Dynamic Depth photos: one JPEG (the primary image) followed by further files ("items")
// appended after its end, described by a Device/Container XMP tree. This is the model of such a
// container as read from a file, and the checks a reader needs before it trusts any offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "StereoBuffer.h"

namespace stereo {

struct JpegWalk;

namespace dd {

// Namespace URIs and the prefixes that Android's reader matches literally.
struct Names {
  static const char* const ROOT;  // every namespace of the format lies below it
  static const char* const DEVICE;
  static const char* const CONTAINER;
  static const char* const ITEM;
  static const char* const PROFILE;
  static const char* const CAMERA;
  static const char* const IMAGE;
  static const char* const DEPTHMAP;
  // The older Google container (Motion Photos, Ultra HDR): same prefixes, other URIs.
  static const char* const GCONTAINER;

  static const char* const URI_PRIMARY;     // "primary_image"
  static const char* const URI_DEPTH;       // "android/depthmap"
  static const char* const URI_CONFIDENCE;  // "android/confidencemap"
  static const char* const URI_ORIGINAL;    // "android/original"
};

struct Item {
  std::string mime;
  std::string dataUri;
  uint64_t length = 0;
  uint64_t padding = 0;
  bool hasLength = false;
  uint64_t offset = 0;  // of the item's first byte in the file; set once the layout is checked
};

struct DepthMap {
  bool present = false;
  std::string itemSemantic;
  std::string format;
  std::string units;
  std::string measureType;
  std::string depthUri;
  std::string confidenceUri;
  std::string software;
  std::string nearText;
  std::string farText;
  double near = 0;
  double far = 0;
};

struct Camera {
  std::string trait;
  std::string imageSemantic;
  std::string imageUri;
  DepthMap depthMap;
};

struct Profile {
  std::string type;
  std::vector<long> cameraIndices;
};

// One finding about a container. Errors make the container unusable (offsets cannot be
// trusted, a required element is missing); warnings are what other readers fail on while this
// one copes; notes are worth telling a user.
struct Finding {
  bool error;
  std::string text;
  bool warning = false;
};

struct Container {
  bool found = false;                 // the photo carries a Device tree with a Container
  bool olderGoogleContainer = false;  // a GContainer directory (Motion Photo, Ultra HDR)
  size_t primaryEnd = 0;              // E: the byte after the primary image's EOI
  std::vector<Item> items;
  std::vector<Camera> cameras;
  std::vector<Profile> profiles;
  std::vector<Finding> findings;

  void addError(const std::string& text);
  void addNote(const std::string& text);
  void addWarning(const std::string& text);

  bool valid() const;  // found and no error finding
  // The item whose DataURI is uri, or null.
  const Item* itemByUri(const std::string& uri) const;
  // The camera of the first DepthPhoto profile, else the first camera with a depth map; null
  // when none has one.
  const Camera* depthCamera() const;
  // The first camera whose image is an Original one (the clear image), or null.
  const Camera* originalCamera() const;
  // The appended items' bytes [primaryEnd, end of the last item).
  uint64_t itemsEnd() const;
};

// Directories larger than this are refused before any of their entries is read: each entry is
// a handful of toolkit lookups, and no depth photo lists more than a few items.
constexpr size_t MAX_ITEMS = 1024;

// The byte after the EOI that ends the first image of a JPEG, found as a decoder finds it:
// segments by their lengths up to SOS, then the entropy-coded data (stuffing and restart
// markers do not end it; the tables and scans of a progressive image may follow). false when
// the data end first or a segment length does not fit.
bool findPrimaryEnd(const uint8_t* data, size_t size, size_t& end);
// The same from the first byte of a scan's entropy-coded data, for a walk that found its SOS.
bool findEndAfterScan(const uint8_t* data, size_t size, size_t scanData, size_t& end);

// Whether bytes hold the text of the Dynamic Depth namespaces or of the older Google
// container's: a search much cheaper than any parse, for the many photos that have neither.
bool mayHoldContainer(const StereoBuffer& bytes);
// The same for a whole JPEG file, searched only over its XMP segments, where the packets that
// describe a container lie (from the first to the last, so that APP15 sections in front of them
// or behind them are passed over); the whole file when its segments do not reach SOS. walked,
// when given, is the lenient walk of file that the caller keeps.
bool fileMayHoldContainer(const StereoBuffer& file, const JpegWalk* walked = nullptr);

// The checks of a container whose Device tree has been read (items, cameras, profiles, the
// primary's end): places the items in the file, then checks their signatures, the references
// between entries and the depth map. Nothing when the tree already holds an error; never reads
// outside the file.
void checkLayout(const StereoBuffer& file, Container& c);

// A byte count or offset as XMP text: plain decimal digits only, as Android's reader wants
// them; false on anything else or overflow.
bool parseCount(const std::string& text, uint64_t& out);
// A real number as XMP text (the whole text); false when it is not one.
bool parseReal(const std::string& text, double& out);

// The bytes of an item of a valid container (a view into file).
StereoBuffer itemBytes(const StereoBuffer& file, const Item& item);

// The type that bytes begin like (JPEG, PNG, GIF, TIFF, an ISO BMFF file by its major brand:
// video/mp4 unless it names HEIF, AVIF or QuickTime); empty when none of them.
std::string sniffMime(const StereoBuffer& bytes);
// Whether bytes begin with an ISO BMFF file type box ("....ftyp"), as an MP4 video does.
bool isIsoBmff(const StereoBuffer& bytes);
// Whether bytes may be of type mime: they begin with its signature (JPEG, PNG, GIF, TIFF; an
// ftyp box for video and HEIF types); of another type, they are none of those.
bool matchesMime(const StereoBuffer& bytes, const std::string& mime);

}  // namespace dd
}  // namespace stereo
