#pragma once

#include <memory>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "bytes/ByteReader.h"
#include "bytes/ByteWriter.h"
#include "format/Section.h"

namespace stereo {

class JpgLayout;
class PackInfo;
struct JpegWalk;

// Deletes a section list made by parseAppInfoFromStream or makeJpgSections, records included.
struct SectionListDeleter {
  void operator()(std::vector<Section*>* sections) const;
};
using SectionList = std::unique_ptr<std::vector<Section*>, SectionListDeleter>;

// Knows the JPEG container: walks the marker segments from SOI to SOS, hands the XMP and
// customized-data payloads to the pack info, and writes a new JPEG around new payloads.
class JpgPacker {
 public:
  explicit JpgPacker(PackInfo* packInfo);
  ~JpgPacker();

  // packedStandardXmpBuf + packed arrays + unpackedJpgBuf (+ unpackedBlurImageBuf) -> packedJpgBuf.
  // On a payload that does not fit a segment, or a failed output, packedJpgBuf becomes empty.
  void pack();
  // The same new JPEG as pieces that view the record's buffers (valid while they are), for a
  // caller that writes them without a joined copy. false where pack() would refuse.
  bool layOut(JpgLayout& layout);
  // packedJpgBuf -> packedStandardXmpBuf, packedExtendedXmpBufArray, packedCustomizedBufArray.
  // walked, when given, is the lenient walk of packedJpgBuf made already; otherwise it is walked
  // here.
  void unpack(const JpegWalk* walked = nullptr);

  // New list of new, classified records of every segment in front of SOS; the caller deletes.
  std::vector<Section*>* parseAppInfoFromStream(ByteReader& stream,
                                                const JpegWalk* walked = nullptr);
  void checkAppSectionTypeInStream(ByteReader& stream, Section* section);
  std::string getSectionTag(Section* section);

  // The new JPEG from the base image in into out (the whole of pack() but the output buffer).
  Status pack(ByteReader& in, ByteWriter& out, Section* standardXmp,
              std::vector<Section*>* extendedXmp, std::vector<Section*>* customized);
  std::vector<Section*>* makeJpgSections(int marker, std::vector<StereoBuffer>* payloads);
  // Where the standard XMP goes among the file's segments.
  enum class XmpPlace { AfterSoi, BeforeFirstApp1, AfterFirstApp1 };
  XmpPlace findProperLocationForXmp(std::vector<Section*>* sections);
  // Offset of the first DQT marker in front of SOS of a JPEG, or -1 (no SOI, no DQT).
  long findFirstDqt(ByteReader& image);
  // Table, frame and other segments that belong to the coded picture: what a replacement
  // picture brings and what it replaces.
  static bool isPictureData(int marker);

 private:
  bool isOldStereoData(const Section* section) const;
  bool payloadsFit(Section* standardXmp, std::vector<Section*>* extendedXmp,
                   std::vector<Section*>* customized);
  // A view of the payload of a walked segment inside the JPEG (cut to the bytes present).
  bool readPayload(ByteReader& stream, const Section* section, StereoBuffer& out);

  // Where every byte of the new JPEG comes from, in order (the body of pack()).
  void layOut(ByteReader& in, JpgLayout& out, Section* standardXmp,
              std::vector<Section*>* extendedXmp, std::vector<Section*>* customized);
  void writeXmp(JpgLayout& out, Section* standardXmp, std::vector<Section*>* extendedXmp);
  void writeCust(JpgLayout& out, std::vector<Section*>* customized);
  // A new segment from its record.
  void writeSection(JpgLayout& out, Section* section);
  // A walked segment of in as it stands.
  void keepSection(ByteReader& in, JpgLayout& out, Section* section);
  // Everything of in from byte from on.
  void keepRest(ByteReader& in, long from, JpgLayout& out);
  // The picture of a JPEG that has a DQT in front of SOS: its table and frame segments (every
  // other segment in front of SOS is dropped), then everything from SOS to its end. false, with
  // nothing laid out, when it has no DQT.
  bool writeImageBuffer(ByteReader& image, JpgLayout& out);

  PackInfo* const pPackInfo;  // never null: the constructor throws
};

}  // namespace stereo
