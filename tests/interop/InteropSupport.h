// Helpers of the interoperability tests: running ExifTool and Exiv2 as processes with fixed
// argument lists, reading their answers, listing the properties of an XMP packet through the
// XMP toolkit, and building depth photos through the facade.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Parallaxor.h"
#include "support/TestSupport.h"

namespace interop {

using testsupport::Bytes;

const std::string kRefocusNs = PARALLAXOR_REFOCUS_NS;
const std::string kSegmentNs = PARALLAXOR_SEGMENT_NS;
const std::string kGDepthNs = "http://ns.google.com/photos/1.0/depthmap/";
const std::string kGFocusNs = "http://ns.google.com/photos/1.0/focus/";
const std::string kGImageNs = "http://ns.google.com/photos/1.0/image/";
const std::string kNoteNs = "http://ns.adobe.com/xmp/note/";

struct ProcessResult {
  int exitCode = -1;  // -1 when the program could not be started or did not exit normally
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up in PATH) with exactly these arguments; no shell is involved.
ProcessResult run(const std::vector<std::string>& argv);

bool haveProgram(const std::string& name);
// "12.57", "0.27.6": what the programs say about themselves; empty when absent.
std::string exiftoolVersion();
std::string exiv2Version();

// The ExifTool configuration that declares the refocus and segment schemas (generated for the
// namespace URIs of this build).
std::string exiftoolConfigPath();

// The ExifTool warnings that docs/interop.md explains for photos of this format; any other
// warning fails a test.
const std::vector<std::string>& explainedExifToolWarnings();
bool isExplainedExifToolWarning(const std::string& warning);

// exiftool -config <ours> [-o out | -overwrite_original] <assignments> -- in: writes tags the
// way a user of ExifTool would ("-XMP-GDepth:Near=12.5", "-XMP-GDepth:DepthImage<=file").
// out empty edits in in place.
ProcessResult exiftoolWrite(const std::string& in, const std::string& out,
                            const std::vector<std::string>& assignments);

// A camera JPEG: libjpeg-turbo's picture (SOI, JFIF APP0, tables, scan) with the Exif IFD0 that
// ExifTool's validator asks for, written by ExifTool. Without ExifTool the Exif is the test's
// minimal one.
Bytes cameraJpeg(int width, int height, int seed);

// One ExifTool reading of one file: every tag it extracts, as "Group1:Name" and the value text
// (numbers as written in the file, binary values decoded), with its warnings and errors.
struct ExifToolReport {
  bool parsed = false;
  std::string raw;  // the JSON text, for failure messages
  std::vector<std::pair<std::string, std::string>> tags;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;

  // The first value of a tag, or null.
  const std::string* find(const std::string& key) const;
  std::vector<std::string> all(const std::string& key) const;
  std::string warningText() const;
};

// exiftool -config <ours> -j -a -G1:4 -n -b -all -validate -warning -error <path>: one process per
// file. Struct fields come flattened ("FDInfo0FaceLeft").
ExifToolReport exiftoolRead(const std::string& path);

// exiv2's view of the file's XMP: "Xmp.prefix.Name" -> value (exiv2 -PXkv), and the raw
// standard packet (exiv2 -pX).
struct Exiv2Report {
  int exitCode = -1;
  std::string err;
  std::map<std::string, std::string> properties;
  std::string packet;
};
Exiv2Report exiv2Read(const std::string& path);

// A leaf of an XMP packet: namespace URI, prefix of its top-level property, path as ExifTool
// flattens it ("FDInfo0FaceLeft"), and value.
struct XmpLeaf {
  std::string ns;
  std::string prefix;
  std::string path;       // toolkit path, e.g. "QavRefocus:FDInfo0/FD:FaceLeft"
  std::string flatName;   // ExifTool's tag name, e.g. "FDInfo0FaceLeft"
  std::string value;
};
// Every leaf property of a packet, in the toolkit's order; empty when the packet is refused.
std::vector<XmpLeaf> leavesOf(const std::string& packet);

// ExifTool's tag name of a property: its own names for GDepth "Data" ("DepthImage"), GImage
// "Data" ("ImageData") and GImage "Mime" ("ImageMimeType"), otherwise the flattened path with an upper-case start.
std::string exiftoolKeyOf(const XmpLeaf& leaf);

// Exiv2's key of a property: "Xmp.QavRefocus.FDInfo0/FD:FaceLeft".
std::string exiv2KeyOf(const XmpLeaf& leaf);

// Marker segments of a JPEG from SOI to SOS (exclusive), each as marker + whole segment bytes.
struct RawSegment {
  int marker = 0;
  Bytes bytes;  // marker, length field and payload
  Bytes payload() const { return Bytes(bytes.begin() + 4, bytes.end()); }
};
std::vector<RawSegment> segmentsOf(const Bytes& jpeg);
RawSegment makeSegment(int marker, const Bytes& payload);
// The JPEG with its segments from SOI to SOS replaced by these (SOS and what follows stay).
Bytes withSegments(const Bytes& jpeg, const std::vector<RawSegment>& segments);
// The JPEG with the payload of its standard-XMP APP1 replaced by this packet.
Bytes withStandardPacket(const Bytes& jpeg, const std::string& packet);
std::string standardPacketOf(const Bytes& jpeg);
bool isExtendedChunk(const RawSegment& segment);
std::vector<Bytes> extendedChunksOf(const Bytes& jpeg);
std::string chunkGuid(const Bytes& chunk);
// The extended packet joined as ExifTool joins it: chunks of that GUID placed at their offsets.
std::string extendedPacketOf(const Bytes& jpeg, const std::string& guid);
// HasExtendedXMP of the standard packet, or empty.
std::string hasExtendedXmpOf(const Bytes& jpeg);

using testsupport::GDepthSwitch;

// Everything a capture needs, owned by the test; small enough for a quick suite.
struct CaptureInputs {
  int width = 640;
  int height = 480;
  int depthWidth = 64;
  int depthHeight = 48;
  Bytes camera;  // the camera's JPEG, with an Exif APP1
  Bytes jps;
  Bytes depthBuffer;
  Bytes debugBuffer;
  Bytes ldc;
  Bytes clearImage;
  Bytes depthMap;
  Bytes config;

  CaptureInputs();
  void fill(stereo::StereoCaptureInfo& info);
};

// Runs the capture with the GDepth switch as given; the new JPEG, or empty.
Bytes capture(CaptureInputs& in, bool gdepth);

using testsupport::pattern;
// An 8-bit grey PNG of a width x height depth raster (a ramp, or noise that does not compress).
Bytes depthPng(int width, int height, uint32_t seed, bool noise);
Bytes bytesOfString(const std::string& s);
std::string stringOf(const Bytes& b);

}  // namespace interop
