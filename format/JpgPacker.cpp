#define LOG_TAG "Parallaxor/JpgPacker"

#include "format/JpgPacker.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "bytes/BufferManager.h"
#include "format/JpegSegments.h"
#include "format/JpgLayout.h"
#include "format/Mpf.h"
#include "format/PackInfo.h"
#include "format/Layout.h"
#include "platform/Log.h"
#include "platform/Trace.h"

namespace stereo {

namespace {

// Payload bytes a segment declares: its length field minus the field itself, never negative.
long declaredPayload(const Section* section) {
  // A length of 0 or 1 counts as no payload, as in JpegSegment::declaredPayload(), so the packer
  // and the walk agree on where a segment ends.
  return section->length > 2 ? static_cast<long>(section->length) - 2 : 0;
}

// First byte behind a segment, by its declared length.
long segmentEnd(const Section* section) {
  return static_cast<long>(section->offset + layout::kSegmentHeaderBytes) +
         declaredPayload(section);
}

// Only positions of a byte: the packer reads from where it seeks.
bool seekTo(ByteReader& stream, long offset) {
  // An offset equal to the size is refused too, so a segment cut off right behind its header
  // counts as unreadable.
  return offset >= 0 && static_cast<unsigned long>(offset) < stream.size() &&
         stream.seek(static_cast<size_t>(offset), "segment").isOk();
}

// A view of up to n bytes from the position, cut to the bytes present; empty at the end.
StereoBuffer viewUpTo(ByteReader& stream, size_t n) {
  const Result<StereoBuffer> view = stream.readView(std::min(n, stream.remaining()), "payload");
  return view.isOk() ? view.value() : StereoBuffer();
}

// The class of a section about to be written, from the type name its header carries.
SegmentType customizedSegmentType(StereoBuffer& payload) {
  const std::optional<std::string> name = sectionName(payload);
  if (!name) return SegmentType::Other;
  const std::optional<CustomizedType> type = customizedTypeOf(*name);
  return type ? segmentTypeOf(*type) : SegmentType::UnknownApp15;
}

}  // namespace

void SectionListDeleter::operator()(std::vector<Section*>* sections) const {
  if (sections == nullptr) return;
  // The list may hold the null entries that makeJpgSections() adds; deleting null does nothing.
  for (Section* section : *sections) delete section;
  delete sections;
}

JpgPacker::JpgPacker(PackInfo* packInfo) : pPackInfo(packInfo) {
  // The packer keeps the bare pointer, so the PackInfo has to outlive it.
  if (packInfo == nullptr) throw std::invalid_argument("pack info can not be null");
}

JpgPacker::~JpgPacker() { ALOGD("~JpgPacker"); }

// ---------------------------------------------------------------------------------------------
// Reading

std::vector<Section*>* JpgPacker::parseAppInfoFromStream(ByteReader& stream,
                                                         const JpegWalk* walked) {
  SectionList sections(new std::vector<Section*>());
  std::optional<Result<JpegWalk>> own;
  if (walked == nullptr) {
    own.emplace(walkJpeg(ByteSpan{stream.data(), stream.size()}, WalkMode::Lenient));
    if (!own->isOk()) {
      ALOGE("<parseAppInfoFromStream> error, find no SOI");
      seekTo(stream, 0);
      return sections.release();
    }
    walked = &own->value();
  }
  const JpegWalk* const walk = walked;
  ALOGD("<parseAppInfoFromStream> parse begin!!!");
  sections->reserve(walk->segments.size());
  for (const JpegSegment& segment : walk->segments) {
    auto section = std::make_unique<Section>();
    section->marker = segment.marker;
    section->offset = segment.offset;
    section->length = segment.length;
    section->type = segment.type;
    sections->push_back(section.release());
  }
  if (walk->stop.reason() == Reason::TooLarge) {
    ALOGE("<parseAppInfoFromStream> error, %s, walk stopped", walk->stop.detail().c_str());
  }
  seekTo(stream, 0);
  ALOGD("<parseAppInfoFromStream> parse end!!!");
  return sections.release();
}

void JpgPacker::checkAppSectionTypeInStream(ByteReader& stream, Section* section) {
  if (section == nullptr) {
    ALOGW("<checkAppSectionTypeInStream> input stream or section is null!!!");
    return;
  }
  // Looks at the bytes at the section's stored offset, so the section must come from this same
  // stream.
  const SegmentType type = classifySegment(ByteSpan{stream.data(), stream.size()},
                                          section->marker, section->offset, section->length);
  // Segments of no class keep what they had, as they always did.
  if (type != SegmentType::Other) section->type = type;
}

std::string JpgPacker::getSectionTag(Section* section) {
  if (section == nullptr) return std::string();
  char text[96];
  std::snprintf(text, sizeof(text), "marker 0x%X, offset 0x%zX, length 0x%zX, type ",
                static_cast<unsigned>(section->marker), section->offset, section->length);
  return std::string(text) + segmentTypeName(section->type);
}

bool JpgPacker::readPayload(ByteReader& stream, const Section* section,
                            StereoBuffer& out) {
  out = StereoBuffer();
  if (!seekTo(stream,
              static_cast<long>(section->offset + layout::kSegmentHeaderBytes))) {
    return false;
  }
  const long payload = declaredPayload(section);
  if (payload == 0) return true;
  // A view into the JPEG, which outlives the pack info that holds it: the XMP and customized
  // packers copy what they keep, so copying every payload here too would be one copy too many.
  out = viewUpTo(stream, static_cast<size_t>(payload));
  return true;
}

void JpgPacker::unpack(const JpegWalk* walked) {
  ALOGD("<unpack> begin");
  if (pPackInfo->packedJpgBuf.isEmpty()) {
    ALOGW("<unpack> packedJpgBuf is null!");
    return;
  }
  ATRACE_NAME(">>>>JpgPacker-unpack");

  ByteReader stream(pPackInfo->packedJpgBuf);
  SectionList sections(parseAppInfoFromStream(stream, walked));
  std::vector<StereoBuffer> standards;
  auto extended = std::make_unique<std::vector<StereoBuffer>>();
  auto customized = std::make_unique<std::vector<StereoBuffer>>();

  for (Section* section : *sections) {
    StereoBuffer payload;
    if (section->type == SegmentType::StandardXmp) {
      if (readPayload(stream, section, payload)) {
        standards.push_back(payload);
      } else {
        ALOGE("<unpack> error, index out of boundary-1");
      }
    } else if (section->type == SegmentType::ExtendedXmp) {
      if (readPayload(stream, section, payload)) {
        extended->push_back(payload);
      } else {
        ALOGE("<unpack> error, index out of boundary-2");
      }
    } else if (customizedTypeOf(section->type)) {
      if (readPayload(stream, section, payload)) {
        customized->push_back(payload);
      } else {
        ALOGE("<unpack> error, index out of boundary-3");
      }
    }
  }

  // The last one, for readers that take one packet; the XMP packer merges them all.
  pPackInfo->packedStandardXmpBuf = standards.empty() ? StereoBuffer() : standards.back();
  if (standards.size() > 1) pPackInfo->packedStandardXmpBufs = std::move(standards);
  pPackInfo->setPackedExtendedXmpBufArray(extended.release());
  pPackInfo->setPackedCustomizedBufArray(customized.release());
  ALOGD("<unpack> end");
}

// ---------------------------------------------------------------------------------------------
// Writing

bool JpgPacker::isOldStereoData(const Section* section) const {
  // UnknownApp15 is not in the list, so an APP15 section of another program is kept when the photo
  // is packed again.
  return section->type == SegmentType::StandardXmp || section->type == SegmentType::ExtendedXmp ||
         customizedTypeOf(section->type);
}

std::vector<Section*>* JpgPacker::makeJpgSections(int marker, std::vector<StereoBuffer>* payloads) {
  ALOGD("<makeJpgSection>");
  SectionList sections(new std::vector<Section*>());
  if (payloads == nullptr) return sections.release();
  sections->reserve(payloads->size());
  for (StereoBuffer& payload : *payloads) {
    if (payload.isEmpty()) {
      sections->push_back(nullptr);
      continue;
    }
    auto section = std::make_unique<Section>();
    section->marker = marker;
    section->offset = 0;
    section->length = size_t{payload.size} + 2;
    section->type = marker == layout::kApp15 ? customizedSegmentType(payload)
                                               : SegmentType::ExtendedXmp;
    section->buffer = payload;
    sections->push_back(section.get());
    section.release();
  }
  return sections.release();
}

JpgPacker::XmpPlace JpgPacker::findProperLocationForXmp(std::vector<Section*>* sections) {
  if (sections == nullptr || sections->empty()) return XmpPlace::AfterSoi;
  for (Section* section : *sections) {
    if (section == nullptr || section->marker != layout::kApp1) continue;
    return section->type == SegmentType::Exif ? XmpPlace::AfterFirstApp1
                                              : XmpPlace::BeforeFirstApp1;
  }
  return XmpPlace::AfterSoi;
}

bool JpgPacker::payloadsFit(Section* standardXmp, std::vector<Section*>* extendedXmp,
                            std::vector<Section*>* customized) {
  auto fits = [](const Section* section) {
    if (section == nullptr || section->buffer.size <= layout::kMaxSegmentPayload) return true;
    ALOGE("<pack> %s payload of %u bytes exceeds the %d bytes of one segment, pack refused",
          segmentTypeName(section->type), section->buffer.size, static_cast<int>(layout::kMaxSegmentPayload));
    return false;
  };
  if (!fits(standardXmp)) return false;
  for (auto* list : {extendedXmp, customized}) {
    if (list == nullptr) continue;
    for (const Section* section : *list) {
      if (!fits(section)) return false;
    }
  }
  return true;
}

void JpgPacker::pack() {
  ALOGD("<JpgPacker::pack> begin");
  if (pPackInfo->unpackedJpgBuf.isEmpty()) {
    ALOGW("<pack> unpackedJpgBuf is null!");
    return;
  }
  // The layout first, then one output of exactly its size, each byte copied into it once.
  JpgLayout layout;
  StereoBuffer result;
  if (!layOut(layout)) {
    pPackInfo->packedJpgBuf = StereoBuffer();
    return;
  }
  if (!BufferManager::createBufferChecked(layout.size(), result)) {
    ALOGE("<pack> a JPEG of %llu bytes can not be held, pack refused",
          static_cast<unsigned long long>(layout.size()));
    pPackInfo->packedJpgBuf = StereoBuffer();
    return;
  }
  layout.copyTo(result.data);
  pPackInfo->packedJpgBuf = result;
  ALOGD("<pack> end");
}

bool JpgPacker::layOut(JpgLayout& layout) {
  if (pPackInfo->unpackedJpgBuf.isEmpty()) {
    ALOGW("<pack> unpackedJpgBuf is null!");
    return false;
  }
  ATRACE_NAME(">>>>JpgPacker-pack");

  std::unique_ptr<Section> standard;
  if (!pPackInfo->packedStandardXmpBuf.isEmpty()) {
    standard = std::make_unique<Section>();
    standard->marker = layout::kApp1;
    standard->length = size_t{pPackInfo->packedStandardXmpBuf.size} + 2;
    standard->type = SegmentType::StandardXmp;
    standard->buffer = pPackInfo->packedStandardXmpBuf;
  }
  SectionList extended;
  if (pPackInfo->packedExtendedXmpBufArray != nullptr) {
    extended.reset(makeJpgSections(layout::kApp1, pPackInfo->packedExtendedXmpBufArray.get()));
  }
  SectionList customized;
  if (pPackInfo->packedCustomizedBufArray != nullptr) {
    customized.reset(makeJpgSections(layout::kApp15, pPackInfo->packedCustomizedBufArray.get()));
  }

  // A payload that does not fit the 16-bit length field would wrap it and corrupt the JPEG;
  // a refused layout tells the caller that nothing may be written.
  if (!payloadsFit(standard.get(), extended.get(), customized.get())) return false;

  // The pieces view the record's buffers and the input, never the sections made here.
  ByteReader in(pPackInfo->unpackedJpgBuf);
  layOut(in, layout, standard.get(), extended.get(), customized.get());
  return true;
}

// Takes sections made by the caller and does not call payloadsFit(): writeSection() leaves out one
// that is too large, with a log line, and the rest is written. A replacement picture in pPackInfo
// is used here too. The returned status covers the writing only.
Status JpgPacker::pack(ByteReader& in, ByteWriter& out, Section* standardXmp,
                       std::vector<Section*>* extendedXmp, std::vector<Section*>* customized) {
  JpgLayout layout;
  layOut(in, layout, standardXmp, extendedXmp, customized);
  return layout.writeTo(out);
}

void JpgPacker::layOut(ByteReader& in, JpgLayout& out, Section* standardXmp,
                       std::vector<Section*>* extendedXmp, std::vector<Section*>* customized) {
  static const uint8_t soi[] = {0xFF, 0xD8};
  ALOGD("<pack> write begin!!!");
  SectionList sections(parseAppInfoFromStream(in));
  out.addBytes(soi, sizeof(soi));

  std::unique_ptr<ByteReader> blur;
  if (pPackInfo != nullptr && !pPackInfo->unpackedBlurImageBuf.isEmpty()) {
    blur = std::make_unique<ByteReader>(pPackInfo->unpackedBlurImageBuf);
    if (findFirstDqt(*blur) < 0) {
      ALOGE("<pack> replacement image has no DQT segment, keep the base picture");
      blur.reset();
    } else if (std::none_of(sections->begin(), sections->end(),
                            [](const Section* s) { return s->marker == layout::kDqt; })) {
      ALOGW("<pack> base image has no DQT segment, replacement image ignored");
      blur.reset();
    }
  }

  bool xmpWritten = false;
  bool custWritten = false;
  if (findProperLocationForXmp(sections.get()) == XmpPlace::AfterSoi) {
    ALOGD("<pack> No APP1 information!");
    writeXmp(out, standardXmp, extendedXmp);
    xmpWritten = true;
  }

  for (Section* section : *sections) {
    if (section->type == SegmentType::Exif) {
      ALOGD("<pack> write exif, %s", getSectionTag(section).c_str());
      keepSection(in, out, section);
      if (!xmpWritten) writeXmp(out, standardXmp, extendedXmp);
    } else {
      if (!xmpWritten) {
        ALOGD("<pack> write xmp, %s", getSectionTag(section).c_str());
        writeXmp(out, standardXmp, extendedXmp);
      }
      const bool table = section->marker == layout::kDqt || section->marker == layout::kDht;
      if (!custWritten && table) {
        ALOGD("<pack> write custom, %s", getSectionTag(section).c_str());
        writeCust(out, customized);
        custWritten = true;
      }
      if (blur && isPictureData(section->marker)) {
        // The replacement brings its own tables and frame; everything else stays.
        ALOGD("<pack> skip base picture, %s", getSectionTag(section).c_str());
      } else if (isOldStereoData(section)) {
        ALOGD("<pack> skip old data, type: %s", segmentTypeName(section->type));
      } else {
        ALOGD("<pack> write other info, %s", getSectionTag(section).c_str());
        keepSection(in, out, section);
      }
    }
    xmpWritten = true;
  }

  if (!custWritten) {
    writeCust(out, customized);
    ALOGD("<pack> writeCust done");
  }

  if (blur) {
    ALOGD("<pack> copy blur image to output stream");
    writeImageBuffer(*blur, out);
    // What other writers put behind the photo's picture (images, a video) stays behind the new
    // one, byte for byte.
    const ByteSpan trailer = mpf::trailerOf(ByteSpan{in.data(), in.size()});
    out.addBytes(trailer.data, trailer.size);
    ALOGD("<pack> write end!!!");
    return;
  }

  // The rest starts behind the last walked segment (at SOS). With nothing walked it is the whole
  // buffer, except the SOI already written, so the output never holds two.
  long rest = 0;
  if (!sections->empty()) {
    rest = segmentEnd(sections->back());
  } else if (startsWithSoi(ByteSpan{in.data(), in.size()})) {
    rest = 2;
  }
  keepRest(in, rest, out);
  ALOGD("<pack> copyToStreamWithFixBuffer done");
  ALOGD("<JpgPacker::pack..> write end!!!");
}

void JpgPacker::writeXmp(JpgLayout& out, Section* standardXmp, std::vector<Section*>* extendedXmp) {
  // The standard packet goes in front of the extended ones. Either argument may be null. The
  // callers guard with xmpWritten, as a second call would write the packets again.
  if (standardXmp != nullptr) {
    ALOGD("<writeXmp> standardxmp");
    writeSection(out, standardXmp);
  }
  if (extendedXmp != nullptr) {
    ALOGD("<writeXmp> extendedSections size: %zu", extendedXmp->size());
    for (Section* section : *extendedXmp) writeSection(out, section);
  }
}

void JpgPacker::writeCust(JpgLayout& out, std::vector<Section*>* customized) {
  if (customized == nullptr) {
    ALOGW("<writeCust> pCustomizedSections is null, return");
    return;
  }
  ALOGD("<writeCust> customizedSections size: %zu", customized->size());
  for (Section* section : *customized) writeSection(out, section);
}

void JpgPacker::writeSection(JpgLayout& out, Section* section) {
  if (section == nullptr) {
    ALOGD("<writeSectionToStream> section is null, return");
    return;
  }
  ALOGD("<writeSectionToStream> sec.type = %s", segmentTypeName(section->type));
  if (section->buffer.size > layout::kMaxSegmentPayload) {
    ALOGE("<writeSectionToStream> payload of %u bytes does not fit a segment, not written",
          section->buffer.size);
    return;
  }
  out.addSegment(section->marker, static_cast<int>(section->buffer.size) + 2, section->buffer.data,
                 section->buffer.size, section->buffer.size);
}

void JpgPacker::keepSection(ByteReader& in, JpgLayout& out, Section* section) {
  ALOGD("<writeSectionToStream> sec.type = %s", segmentTypeName(section->type));
  const long declared = declaredPayload(section);
  StereoBuffer present;
  if (declared > 0) {
    if (!seekTo(in, static_cast<long>(section->offset + layout::kSegmentHeaderBytes))) {
      ALOGE("<writeSectionToStream> error, index out of boundary");
    } else {
      present = viewUpTo(in, static_cast<size_t>(declared));
    }
  }
  // The declared length is kept; bytes a truncated image lacks are written as zeros.
  out.addSegment(section->marker, static_cast<int>(section->length), present.data, present.size,
                 static_cast<size_t>(declared));
}

void JpgPacker::keepRest(ByteReader& in, long from, JpgLayout& out) {
  // A start at or past the end is normal for an input that was cut short: nothing is left to add.
  if (from >= static_cast<long>(in.size()) || !seekTo(in, from)) return;
  // Runs of at most INT_MAX bytes: an image beyond that is laid out in several.
  while (!in.atEnd()) {
    const StereoBuffer rest = viewUpTo(in, INT_MAX);
    out.addBytes(rest.data, rest.size);
  }
}

long JpgPacker::findFirstDqt(ByteReader& image) {
  // The qualifier is needed because the member of the same name hides the free function. A missing
  // SOI and a missing DQT both come out as -1.
  const Result<size_t> dqt = stereo::findFirstDqt(ByteSpan{image.data(), image.size()});
  return dqt.isOk() ? static_cast<long>(dqt.value()) : -1;
}

bool JpgPacker::isPictureData(int marker) { return stereo::isPictureData(marker); }

bool JpgPacker::writeImageBuffer(ByteReader& image, JpgLayout& out) {
  if (findFirstDqt(image) < 0) {
    ALOGE("<writeImageBuffer> image has no DQT segment, nothing written");
    return false;
  }
  // Only the picture: its tables, frame and scans. Its APPn and COM segments would bring
  // another program's metadata (an XMP packet that readers would take for the photo's, APP15
  // sections that look like ours) into the photo.
  SectionList sections(parseAppInfoFromStream(image));
  for (Section* section : *sections) {
    if (isPictureData(section->marker)) {
      ALOGD("<writeImageBuffer> write blur, %s", getSectionTag(section).c_str());
      keepSection(image, out, section);
    } else {
      ALOGD("<writeImageBuffer> drop, %s", getSectionTag(section).c_str());
    }
  }
  // The picture ends at its EOI: what its own writer appended is not the photo's.
  const ByteSpan picture{image.data(), image.size()};
  const size_t end = image.size() - mpf::trailerOf(picture).size;
  ByteReader upToEnd(image.data(), end);
  keepRest(upToEnd, sections->empty() ? 2 : segmentEnd(sections->back()), out);
  return true;
}

}  // namespace stereo
