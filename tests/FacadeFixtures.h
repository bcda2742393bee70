// Helpers of the facade tests: photos built through the real packers, a walk over the marker
// segments of a JPEG, and the XMP packets and APP15 payloads found in it.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "stores/XmpMeta.h"
#include "format/PackInfo.h"
#include "format/PackUtils.h"
#include "container/PackerManager.h"
#include "support/TestSupport.h"
#include "support/XmpTesting.h"
#include "support/XmpTesting.h"

namespace facadetest {

using testsupport::Bytes;

const std::string kRefocusNs = PARALLAXOR_REFOCUS_NS;
const std::string kSegmentNs = PARALLAXOR_SEGMENT_NS;
const std::string kGDepthNs = "http://ns.google.com/photos/1.0/depthmap/";
const std::string kGImageNs = "http://ns.google.com/photos/1.0/image/";
const std::string kNoteNs = "http://ns.adobe.com/xmp/note/";

struct Segment {
  int marker = 0;
  Bytes payload;
};

// Marker segments from SOI up to (not including) SOS; empty when the bytes are no JPEG.
inline std::vector<Segment> segmentsOf(const Bytes& jpeg) {
  std::vector<Segment> out;
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return out;
  size_t pos = 2;
  while (jpeg.size() - pos >= 4) {
    const int marker = (jpeg[pos] << 8) | jpeg[pos + 1];
    if (marker == 0xFFDA) break;
    const size_t length = (static_cast<size_t>(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
    if (length < 2 || length - 2 > jpeg.size() - pos - 4) break;
    Segment s;
    s.marker = marker;
    s.payload.assign(jpeg.begin() + pos + 4, jpeg.begin() + pos + 2 + length);
    out.push_back(std::move(s));
    pos += 2 + length;
  }
  return out;
}

inline bool startsWith(const Bytes& payload, const std::string& text) {
  return payload.size() >= text.size() &&
         std::memcmp(payload.data(), text.data(), text.size()) == 0;
}

// One line per segment: marker, kind and payload size.
inline std::vector<std::string> structureOf(const Bytes& jpeg) {
  std::vector<std::string> out;
  for (const Segment& s : segmentsOf(jpeg)) {
    std::string kind = "other";
    if (s.marker == 0xFFE1 && startsWith(s.payload, stereo::layout::kStandardXmpSignature)) {
      kind = "xmp";
    } else if (s.marker == 0xFFE1 && startsWith(s.payload, stereo::layout::kExtendedXmpSignature)) {
      kind = "extxmp";
    } else if (s.marker == 0xFFEF && s.payload.size() >= 11) {
      kind = std::string(s.payload.begin() + 4, s.payload.begin() + 11);
    }
    out.push_back(std::to_string(s.marker) + " " + kind + " " + std::to_string(s.payload.size()));
  }
  return out;
}

// The standard packet (behind its signature and zero byte), or empty.
inline std::string standardPacketOf(const Bytes& jpeg) {
  for (const Segment& s : segmentsOf(jpeg)) {
    if (s.marker == 0xFFE1 && startsWith(s.payload, stereo::layout::kStandardXmpSignature)) {
      const size_t head = stereo::layout::kStandardXmpSignatureBytes + 1;
      return std::string(s.payload.begin() + head, s.payload.end());
    }
  }
  return std::string();
}

inline std::vector<Bytes> extendedChunksOf(const Bytes& jpeg) {
  std::vector<Bytes> out;
  for (const Segment& s : segmentsOf(jpeg)) {
    if (s.marker == 0xFFE1 && startsWith(s.payload, stereo::layout::kExtendedXmpSignature)) {
      out.push_back(s.payload);
    }
  }
  return out;
}

inline std::string chunkGuid(const Bytes& chunk) {
  return chunk.size() < 67 ? std::string() : std::string(chunk.begin() + 35, chunk.begin() + 67);
}

// The chunk data joined in file order.
inline std::string extendedPacketOf(const Bytes& jpeg) {
  std::string out;
  for (const Bytes& chunk : extendedChunksOf(jpeg)) out.append(chunk.begin() + 75, chunk.end());
  return out;
}

inline std::vector<Bytes> app15PayloadsOf(const Bytes& jpeg) {
  std::vector<Bytes> out;
  for (const Segment& s : segmentsOf(jpeg)) {
    if (s.marker == 0xFFEF) out.push_back(s.payload);
  }
  return out;
}

inline bool readProperty(const std::string& packet, const std::string& ns, const std::string& name,
                         std::string* value) {
  stereo::StereoBuffer buffer{reinterpret_cast<uint8_t*>(const_cast<char*>(packet.data())),
                              static_cast<uint32_t>(packet.size())};
  return testsupport::found(stereo::XmpMeta::readProperty(buffer, ns, name), value);
}

// A serialised packet with whatever fill() sets.
inline std::string makePacket(const std::function<void(stereo::XmpMeta&)>& fill) {
  stereo::XmpMeta meta = testsupport::emptyXmp();
  fill(meta);
  std::string text;
  text = testsupport::textOf(meta);
  return text;
}

inline stereo::StereoBuffer viewOf(std::string& text) {
  return stereo::StereoBuffer{reinterpret_cast<uint8_t*>(text.data()),
                              static_cast<uint32_t>(text.size())};
}

// A photo packed by the library's own packers around base: the given packets (either may be
// empty) and APP15 sections.
inline Bytes buildPhoto(Bytes base, std::string standard, std::string extended,
                        std::map<std::string, Bytes> sections = {}) {
  stereo::PackInfo packInfo;
  packInfo.unpackedJpgBuf = testsupport::view(base);
  packInfo.unpackedStandardXmpBuf = viewOf(standard);
  packInfo.unpackedExtendedXmpBuf = viewOf(extended);
  if (!extended.empty()) packInfo.extendedXmpGuid = stereo::PackUtils::getMD5(viewOf(extended));
  auto* map = new std::map<std::string, stereo::StereoBuffer>();
  for (auto& entry : sections) (*map)[entry.first] = testsupport::view(entry.second);
  packInfo.setCustomizedBufMap(map);
  stereo::PackerManager manager;
  return testsupport::copyOf(manager.pack(&packInfo));
}

// A standard packet cut off inside its RDF: there, but it does not parse.
inline Bytes withDamagedPacket(const Bytes& jpeg) {
  Bytes payload = testsupport::bytesOf(stereo::layout::kStandardXmpSignature);
  payload.push_back(0);
  const Bytes text = testsupport::bytesOf("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF");
  payload.insert(payload.end(), text.begin(), text.end());
  return testsupport::insertAfterSoi(jpeg, {testsupport::segment(0xFFE1, payload)});
}

}  // namespace facadetest
