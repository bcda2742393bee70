#define LOG_TAG "Parallaxor/DynamicDepthExport"

#include "facade/DynamicDepthExport.h"

#include <cmath>
#include <memory>
#include <optional>

#include "GoogleStereoInfo.h"
#include "StereoDepthInfo.h"
#include "container/ContainerWriter.h"
#include "format/DepthCodec.h"
#include "container/DynamicDepthRead.h"
#include "format/DynamicDepth.h"
#include "container/MotionPhoto.h"
#include "format/Mpf.h"
#include "stores/Namespaces.h"
#include "stores/XmpMeta.h"
#include "format/PackInfo.h"
#include "container/PackerManager.h"
#include "records/CaptureConfig.h"
#include "records/GoogleStereoInfoParser.h"
#include "records/IParser.h"
#include "records/ParserFactory.h"
#include "platform/Log.h"
#include "bytes/Utils.h"

namespace stereo {

namespace {

const char* const NS_GDEPTH = ns::kGDepth.uri;
const char* const NS_GIMAGE = ns::kGImage.uri;
const char* const NS_XMP_NOTE = ns::kXmpNote.uri;
// Quality of the android profile's depth JPEG: the highest, since every code step is a distance.
constexpr int DEPTH_JPEG_QUALITY = 100;
constexpr int CONFIDENCE_JPEG_QUALITY = 90;

struct Source {
  std::unique_ptr<PackInfo> packInfo;
  GoogleStereoInfo google;
};

// The file's packets and its Google record as the reader gives it.
bool readSource(const StereoBuffer& file, Source& s, std::string& error) {
  StereoBuffer bytes = file;
  PackerManager manager;
  s.packInfo.reset(manager.unpack(bytes));
  if (s.packInfo == nullptr) {
    error = "the file is not a JPEG";
    return false;
  }
  if (s.packInfo->extendedXmpDamaged) {
    error = "the photo's extended XMP chunks do not join into one packet";
    return false;
  }
  // Only the last packet was read: the new file would go without the others.
  if (s.packInfo->standardXmpUnmerged) {
    error = "the photo's " + std::to_string(s.packInfo->packedStandardXmpBufs.size()) +
            " standard XMP packets can not be merged (one does not parse)";
    return false;
  }
  std::string guid;
  GoogleStereoInfoParser parser(s.packInfo->unpackedStandardXmpBuf,
                                s.packInfo->unpackedExtendedXmpBuf, &s.google, guid);
  parser.setFileBuffer(file);
  parser.read();
  return true;
}

// Covers the XMP side of keepPrivate only; the same flag goes to dd::assemble for the APP15
// stores.
std::vector<std::string> privateNamespaces() {
  return {ns::kRefocus.uri, ns::kSegment.uri};
}

// Buffer properties that another writer kept in the standard packet (ExifTool does while they
// fit) go where ours live, so that the standard packet stays small beside its new link.
// Either packet is left as it was when the move can not be made.
void moveBuffersToExtended(std::string& standard, std::string& extended) {
  const std::pair<const char*, const char*> buffers[] = {{NS_GDEPTH, "Data"}, {NS_GIMAGE, "Data"}};
  Result<XmpMeta> standardMeta = XmpMeta::parseText(standard.data(), static_cast<int>(standard.size()));
  if (!standardMeta.isOk()) return;
  bool any = false;
  for (const auto& b : buffers) any |= standardMeta->hasProperty(b.first, b.second);
  if (!any) return;
  Result<XmpMeta> extendedMeta = XmpMeta::parseText(extended.data(), static_cast<int>(extended.size()));
  if (!extendedMeta.isOk()) return;
  for (const auto& b : buffers) {
    if (!standardMeta->hasProperty(b.first, b.second)) continue;
    Result<std::string> text = standardMeta->getPropertyString(b.first, b.second);
    if (!text.isOk()) continue;
    if (!extendedMeta->hasProperty(b.first, b.second) &&
        !extendedMeta->setPropertyString(b.first, b.second, *text).isOk()) {
      return;
    }
    if (!standardMeta->deleteProperty(b.first, b.second).isOk()) return;
  }
  Result<std::string> standardText = standardMeta->serialize();
  Result<std::string> extendedText = extendedMeta->serialize();
  if (!standardText.isOk() || !extendedText.isOk()) return;
  standard = std::move(standardText).value();
  extended = std::move(extendedText).value();
}

// The packets of the new file without what the options drop, the Device tree and the old link.
bool cleanPackets(const Source& s, bool keepLegacy, bool keepPrivate, std::string& standard,
                  std::string& extended, std::string& error) {
  std::vector<std::string> drop = {dd::Names::DEVICE, NS_XMP_NOTE};
  if (!keepLegacy) {
    drop.push_back(NS_GDEPTH);
    drop.push_back(NS_GIMAGE);
  }
  if (!keepPrivate) {
    for (const std::string& ns : privateNamespaces()) drop.push_back(ns);
  }
  if (!dd::withoutNamespaces(s.packInfo->unpackedStandardXmpBuf, drop, standard) ||
      !dd::withoutNamespaces(s.packInfo->unpackedExtendedXmpBuf, drop, extended)) {
    error = "the photo's XMP does not parse";
    return false;
  }
  if (keepLegacy) moveBuffersToExtended(standard, extended);
  if (standard.empty()) {
    standard =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>";
  }
  return true;
}

std::string standardProperty(const Source& s, const char* ns, const char* name) {
  Result<std::string> value = XmpMeta::readProperty(s.packInfo->unpackedStandardXmpBuf, ns, name);
  return value.isOk() ? std::move(value).value() : std::string();
}

// The GDepth and GImage properties of g written over the cleaned packets.
Status withGDepth(const GoogleStereoInfo& g, const dd::Camera* camera, std::string& standard,
                  std::string& extended) {
  PX_ASSIGN_OR_RETURN(XmpMeta standardMeta, XmpMeta::parseText(standard.data(), static_cast<int>(standard.size())));
  PX_ASSIGN_OR_RETURN(XmpMeta extendedMeta, XmpMeta::parseText(extended.data(), static_cast<int>(extended.size())));
  PX_TRY(standardMeta.registerNamespace(NS_GDEPTH, ns::kGDepth.prefix));
  PX_TRY(standardMeta.registerNamespace(NS_GIMAGE, ns::kGImage.prefix));
  PX_TRY(standardMeta.setPropertyString(NS_GDEPTH, "Format", g.depthFormat));
  PX_TRY(standardMeta.setPropertyString(NS_GDEPTH, "Near", Utils::d2str(g.depthNear)));
  PX_TRY(standardMeta.setPropertyString(NS_GDEPTH, "Far", Utils::d2str(g.depthFar)));
  PX_TRY(standardMeta.setPropertyString(NS_GDEPTH, "Mime", g.depthMime));
  if (camera != nullptr && camera->depthMap.measureType == "OpticRay") {
    PX_TRY(standardMeta.setPropertyString(NS_GDEPTH, "MeasureType", "OpticRay"));
  }
  PX_TRY(extendedMeta.setPropertyBase64(NS_GDEPTH, "Data", g.depthMap));
  if (!g.clearImage.isEmpty()) {
    PX_TRY(standardMeta.setPropertyString(NS_GIMAGE, "Mime", g.imageMime));
    PX_TRY(extendedMeta.setPropertyBase64(NS_GIMAGE, "Data", g.clearImage));
  }
  PX_ASSIGN_OR_RETURN(standard, standardMeta.serialize());
  PX_ASSIGN_OR_RETURN(extended, extendedMeta.serialize());
  return Status::ok();
}

// Every type other than image/jpeg goes to the PNG decoder, an empty one included, in line with
// the image/png default of the lossless branch.
bool decodeDepthImage(const StereoBuffer& bytes, const std::string& mime, dd::GreyImage& out) {
  if (mime == "image/jpeg") return dd::decodeGreyJpeg(bytes, out);
  return dd::decodePng(bytes, out);
}

// The depth of a photo without a GDepth map: its depth record's buffer (APP15 DEPTHBF), the depth
// engine's disparity as capture stores it (near bright, linear in 1/distance, 0 where the
// matcher found no value). That is RangeInverse's code run the other way, so each sample
// becomes 255 - value over the range the buffer stands for; a 0 has no distance and gets Far
// with confidence 0.
struct BufferDepth {
  dd::GreyImage depth;
  dd::GreyImage confidence;
};

bool depthFromBuffer(const Source& s, const DynamicDepthOptions& options, dd::DepthMap& d,
                     BufferDepth& out, std::vector<std::string>& notes, std::string& error) {
  StereoDepthInfo record;
  std::string guid;
  parserFor(record,
            ParserStores{s.packInfo->unpackedStandardXmpBuf, s.packInfo->unpackedExtendedXmpBuf,
                         s.packInfo->unpackedCustomizedBufMap.get(), guid})
      ->read();
  const int64_t width = record.depthBufferWidth;
  const int64_t height = record.depthBufferHeight;
  if (record.depthBuffer.isEmpty()) {
    error = "the photo has no GDepth depth map and no depth buffer to export";
    return false;
  }
  if (width <= 0 || height <= 0 ||
      width * height != static_cast<int64_t>(record.depthBuffer.size)) {
    error = "the depth buffer (" + std::to_string(record.depthBuffer.size) +
            " bytes) is not the depthBufferWidth x depthBufferHeight (" + std::to_string(width) +
            " x " + std::to_string(height) + ") the photo states";
    return false;
  }
  d.format = "RangeInverse";
  d.near = options.bufferNear.value_or(kDefaultDepthNear);
  d.far = options.bufferFar.value_or(kDefaultDepthFar);
  if (!std::isfinite(d.near) || !std::isfinite(d.far) || !(d.near > 0) || !(d.near < d.far)) {
    error = "the depth buffer's range " + Utils::d2str(d.near) + " to " + Utils::d2str(d.far) +
            " m is not 0 < Near < Far";
    return false;
  }
  d.units = "Meters";
  d.measureType = "OpticalAxis";
  out.depth.width = out.confidence.width = static_cast<int>(width);
  out.depth.height = out.confidence.height = static_cast<int>(height);
  out.depth.samples.resize(record.depthBuffer.size);
  out.confidence.samples.resize(record.depthBuffer.size);
  size_t unknown = 0;
  for (size_t i = 0; i < record.depthBuffer.size; ++i) {
    const uint8_t value = record.depthBuffer.data[i];
    out.depth.samples[i] = static_cast<uint16_t>(255 - value);
    out.confidence.samples[i] = value == 0 ? 0 : 255;
    unknown += value == 0;
  }
  const bool given = options.bufferNear.has_value() && options.bufferFar.has_value();
  notes.push_back("no GDepth depth map: the depth buffer (DEPTHBF, " + std::to_string(width) +
                  " x " + std::to_string(height) +
                  ") exported as disparity, RangeInverse codes 255 - value, Near " +
                  Utils::d2str(d.near) + " m, Far " + Utils::d2str(d.far) + " m (" +
                  (given ? "the range given"
                         : "the capture's default range; give the capture "
                           "configuration's GDepth Near and Far for its own") +
                  ")");
  if (unknown > 0) {
    notes.push_back(std::to_string(unknown) +
                    " depth buffer values of 0 (no match, or at Far) exported at Far with "
                    "confidence 0");
  }
  return true;
}

// What the new file carries of the source's bytes behind its primary image: every byte that is
// not an item of the source's own container (MPF images, a Motion Photo video, another writer's
// data), in order, behind the new file's items. What counts back from the file's end then stays
// true, and the MP entries are repointed at the images' new places.
struct Trailer {
  std::vector<mpf::KeptRun> runs;  // to: set as they are appended
  bool keepMpf = false;            // the MPF segment stays, to be repointed
  size_t mpfImages = 0;
  bool dropPointers = false;  // the Motion Photo's pointers would not hold: they go
};

Trailer planTrailer(const StereoBuffer& file, const Source& s, const dd::Container* replaced,
                    std::vector<std::string>& notes) {
  Trailer t;
  size_t end = 0;
  if (!dd::findPrimaryEnd(file.data, file.size, end)) return t;
  uint64_t cutFrom = file.size;
  uint64_t cutTo = file.size;
  if (replaced != nullptr && replaced->valid() && replaced->items.size() >= 2) {
    cutFrom = replaced->items[1].offset - replaced->items[0].padding;
    cutTo = replaced->itemsEnd();
  }
  if (cutFrom > end) t.runs.push_back({end, cutFrom - end, 0});
  if (cutTo < file.size) t.runs.push_back({cutTo, file.size - cutTo, 0});

  const motion::MotionPhoto m = motion::readMotionPhoto(
      file, end, s.packInfo->unpackedStandardXmpBuf, s.packInfo->unpackedExtendedXmpBuf);
  if (m.declared) {
    // Only bytes that stay last keep their distance from the end.
    const bool last = !t.runs.empty() && t.runs.back().from + t.runs.back().size == file.size;
    std::string why = last ? "" : "its bytes would no longer be last";
    for (const dd::Finding& f : m.findings) {
      if (f.error && why.empty()) why = f.text;
    }
    for (size_t k = 1; k < m.directory.size() && why.empty(); ++k) {
      if (m.directory[k].offset < t.runs.back().from) why = "its items would no longer be last";
    }
    if (!why.empty()) {
      t.dropPointers = true;
      notes.push_back(
          "the Motion Photo's GCamera properties and container directory are dropped: " + why +
          " (the bytes behind the primary image stay, unlisted)");
    } else if (m.hasVideo()) {
      notes.push_back("the Motion Photo video (" + std::to_string(m.videoLength) +
                      " bytes) stays last, behind the items: GCamera:MicroVideoOffset and the "
                      "container directory still count back to it");
    }
  }
  const ByteSpan bytes{file.data, file.size};
  if (mpf::findMpfSegment(bytes)) {
    const std::optional<mpf::OriginalMpf> original = mpf::originalMpf(bytes);
    t.keepMpf = original.has_value();
    if (original) {
      t.mpfImages = original->index.entries.size() - 1;
    } else {
      notes.push_back(
          "the MPF segment does not read: dropped (the bytes behind the primary "
          "image stay, unlisted)");
    }
  }
  return t;
}

// The packet without the Motion Photo's pointers.
void dropMotionPointers(std::string& packet) {
  if (packet.empty()) return;
  Result<XmpMeta> meta = XmpMeta::parseText(packet.data(), static_cast<int>(packet.size()));
  if (!meta.isOk()) return;
  bool any = false;
  for (const motion::Pointer& p : motion::pointerProperties()) {
    if (!meta->hasProperty(p.ns, p.name)) continue;
    // A pointer the toolkit will not remove leaves the packet as it came.
    if (!meta->deleteProperty(p.ns, p.name).isOk()) return;
    any = true;
  }
  if (!any) return;
  Result<std::string> text = meta->serialize();
  if (text.isOk()) packet = std::move(text).value();
}

// The new file: primary with its packets, items, then the trailer, each run of the source viewed
// until the one copy into the output, whose MPF segment is then repointed. When the MP entries
// can not be repointed, the MPF segment goes and the notes say so.
bool build(const StereoBuffer& file, Trailer& t, const std::string& standard,
           const std::string& extended, bool keepPrivate, const std::vector<dd::ItemOut>& items,
           ConversionResult& r) {
  Bytes scratch;
  StereoBuffer primary;
  if (!dd::primaryImage(file, scratch, primary, t.keepMpf)) {
    r.error = "the primary image has no end (EOI)";
    return false;
  }
  std::vector<dd::ItemOut> pieces = items;
  uint64_t trailerSize = 0;
  for (const mpf::KeptRun& run : t.runs) {
    pieces.push_back({"", "", StereoBuffer{file.data + run.from, static_cast<uint32_t>(run.size)}});
    trailerSize += run.size;
  }
  if (!dd::assemble(primary, standard, extended, keepPrivate, pieces, r.bytes)) {
    r.error = "cannot pack the new JPEG";
    return false;
  }
  uint64_t to = r.bytes.size() - trailerSize;
  for (mpf::KeptRun& run : t.runs) {
    run.to = to;
    to += run.size;
  }
  const Status repointed = t.keepMpf ? mpf::repointIn(ByteSpan{file.data, file.size},
                                                      r.bytes.data(), r.bytes.size(), &t.runs)
                                     : Status::ok();
  if (!repointed.isOk()) {
    r.notes.push_back("the MPF images can not be repointed (" + repointed.detail() +
                      "): the MPF segment is dropped, their bytes stay behind the items, unlisted");
    t.keepMpf = false;
    r.bytes.clear();
    return build(file, t, standard, extended, keepPrivate, items, r);
  }
  if (t.keepMpf && t.mpfImages > 0) {
    r.notes.push_back(std::to_string(t.mpfImages) +
                      " MPF image(s) stay behind the items, their MP Entries repointed");
  }
  return true;
}

}  // namespace

ConversionResult exportDynamicDepth(const StereoBuffer& file, const DynamicDepthOptions& options) {
  ConversionResult r;
  Source s;
  if (!readSource(file, s, r.error)) return r;
  const GoogleStereoInfo& g = s.google;
  // Without a GDepth map, the samples come from the depth buffer, already coded.
  std::optional<BufferDepth> fromBuffer;
  dd::DepthMap d;
  if (g.depthMap.isEmpty()) {
    fromBuffer.emplace();
    if (!depthFromBuffer(s, options, d, *fromBuffer, r.notes, r.error)) return r;
  } else if (standardProperty(s, NS_GDEPTH, "Near").empty() ||
             standardProperty(s, NS_GDEPTH, "Far").empty()) {
    r.notes.push_back("the photo names no GDepth Near and Far: the record's values " +
                      g.depthFormat + " " + Utils::d2str(g.depthNear) + " to " +
                      Utils::d2str(g.depthFar) + " are taken");
  }
  const bool android = options.profile == DynamicDepthOptions::Profile::Android;
  if (!fromBuffer) {
    d.format = g.depthFormat.empty() ? "RangeLinear" : g.depthFormat;
    d.near = g.depthNear;
    d.far = g.depthFar;
    d.units = "Meters";
    d.measureType = standardProperty(s, NS_GDEPTH, "MeasureType");
    if (d.measureType != "OpticRay") d.measureType = "OpticalAxis";
    d.software = standardProperty(s, NS_GDEPTH, "Software");
  }
  const std::string units = fromBuffer ? std::string() : standardProperty(s, NS_GDEPTH, "Units");
  if (units == "mm") {
    d.near /= 1000;
    d.far /= 1000;
    r.notes.push_back("GDepth Units mm: Near and Far divided by 1000 for metres");
  } else if (!units.empty() && units != "m") {
    r.error = "GDepth Units \"" + units + "\" are neither m nor mm";
    return r;
  }
  if (d.format != "RangeInverse" && d.format != "RangeLinear") {
    r.error = "GDepth Format \"" + d.format + "\" is neither RangeInverse nor RangeLinear";
    return r;
  }
  if (!(d.near < d.far) || d.near < 0) {
    r.error = "GDepth Near " + Utils::d2str(d.near) + " is not below Far " + Utils::d2str(d.far);
    return r;
  }
  if (d.format == "RangeInverse" && d.near <= 0) {
    r.error = "a RangeInverse depth map with Near 0 describes no distances";
    return r;
  }

  std::vector<uint8_t> depthBytes;
  std::vector<uint8_t> confidenceBytes;
  dd::DepthPhoto photo;
  d.depthUri = dd::Names::URI_DEPTH;
  if (android) {
    dd::GreyImage depth;
    if (fromBuffer) {
      depth = fromBuffer->depth;
    } else if (!decodeDepthImage(g.depthMap, g.depthMime, depth)) {
      r.error = "the GDepth depth map (" + g.depthMime + ") is not an 8- or 16-bit grey image";
      return r;
    }
    const uint32_t max = (1u << depth.bits) - 1;
    if (d.format == "RangeLinear") {
      // RangeInverse needs a Near above 0: a linear map's Near of 0 becomes the distance of its
      // first code step, and its samples at 0 are clamped to that.
      dd::DepthMap inverse = d;
      inverse.format = "RangeInverse";
      if (inverse.near <= 0) {
        inverse.near = dd::decodeDepth(d.format, d.near, d.far, 1, max);
        r.notes.push_back("Near 0 cannot be coded as RangeInverse: Near set to " +
                          Utils::d2str(inverse.near) +
                          " m (the first code step), samples at 0 clamped to it");
      }
      for (uint16_t& v : depth.samples) {
        v = static_cast<uint16_t>(dd::encodeDepth(inverse.format, inverse.near, inverse.far,
                                                  dd::decodeDepth(d.format, d.near, d.far, v, max),
                                                  255));
      }
      depth.bits = 8;
      r.notes.push_back("RangeLinear depth re-coded as RangeInverse for the android profile");
      d = inverse;
    }
    if (!dd::encodeGreyJpeg(depth, DEPTH_JPEG_QUALITY, depthBytes)) {
      r.error = "cannot encode the depth map as JPEG";
      return r;
    }
    dd::GreyImage confidence;
    if (fromBuffer) {
      confidence = fromBuffer->confidence;
    } else {
      confidence.width = depth.width;
      confidence.height = depth.height;
      confidence.samples.assign(depth.samples.size(), 255);
    }
    if (!dd::encodeGreyJpeg(confidence, CONFIDENCE_JPEG_QUALITY, confidenceBytes)) {
      r.error = "cannot encode the confidence map as JPEG";
      return r;
    }
    r.notes.push_back(fromBuffer ? "depth map stored as an 8-bit grey JPEG (quality 100, lossy); "
                                   "confidence 0 where the depth buffer holds no value, full "
                                   "elsewhere"
                                 : "depth map stored as an 8-bit grey JPEG (quality 100, lossy); "
                                   "confidence unknown: a constant full-confidence map");
    d.confidenceUri = dd::Names::URI_CONFIDENCE;
    photo.items.push_back(
        {"image/jpeg", dd::Names::URI_DEPTH,
         StereoBuffer{depthBytes.data(), static_cast<uint32_t>(depthBytes.size())}});
    photo.items.push_back(
        {"image/jpeg", dd::Names::URI_CONFIDENCE,
         StereoBuffer{confidenceBytes.data(), static_cast<uint32_t>(confidenceBytes.size())}});
  } else if (fromBuffer) {
    StereoBuffer png;
    std::vector<uint8_t> codes(fromBuffer->depth.samples.begin(), fromBuffer->depth.samples.end());
    Utils::encodeDepthToPng(StereoBuffer{codes.data(), static_cast<uint32_t>(codes.size())},
                            fromBuffer->depth.width, fromBuffer->depth.height, png);
    if (png.isEmpty()) {
      r.error = "cannot encode the depth map as PNG";
      return r;
    }
    depthBytes.assign(png.data, png.data + png.size);
    photo.items.push_back(
        {"image/png", dd::Names::URI_DEPTH,
         StereoBuffer{depthBytes.data(), static_cast<uint32_t>(depthBytes.size())}});
  } else {
    const std::string mime = g.depthMime.empty() ? "image/png" : g.depthMime;
    if (!dd::matchesMime(g.depthMap, mime)) {
      r.error = "the GDepth depth map does not start like " + mime;
      return r;
    }
    photo.items.push_back({mime, dd::Names::URI_DEPTH, g.depthMap});
  }
  photo.depthMap = d;
  const std::string clearMime = g.imageMime.empty() ? "image/jpeg" : g.imageMime;
  if (!g.clearImage.isEmpty() && !dd::matchesMime(g.clearImage, clearMime)) {
    // The reader refuses a container with an item that is not of its type; the depth photo is
    // still worth making without its original image.
    r.notes.push_back("the clear image does not start like " + clearMime + ": left out");
  } else if (!g.clearImage.isEmpty()) {
    if (android && clearMime != "image/jpeg") {
      r.notes.push_back("the clear image is " + clearMime +
                        ": Android's validator accepts JPEG items only");
    }
    photo.items.push_back({clearMime, dd::Names::URI_ORIGINAL, g.clearImage});
    photo.originalUri = dd::Names::URI_ORIGINAL;
  }

  std::string standard, extended;
  if (!cleanPackets(s, options.keepLegacy, options.keepPrivate, standard, extended, r.error)) {
    return r;
  }
  if (!options.keepLegacy) r.notes.push_back("GDepth and GImage properties dropped");
  if (!options.keepPrivate) r.notes.push_back("refocus, segment and APP15 stores dropped");
  // The source's own container, if any, is replaced by the new one.
  const dd::Container old = dd::readContainer(file, s.packInfo->unpackedStandardXmpBuf,
                                              s.packInfo->unpackedExtendedXmpBuf);
  Trailer trailer = planTrailer(file, s, &old, r.notes);
  if (trailer.dropPointers) {
    dropMotionPointers(standard);
    dropMotionPointers(extended);
  }
  const std::string packet = dd::composeExtendedPacket(dd::deviceDescription(photo), extended);
  std::string().swap(extended);  // the packet holds what is kept of it
  r.ok = build(file, trailer, standard, packet, options.keepPrivate, photo.items, r);
  return r;
}

ConversionResult exportGDepth(const StereoBuffer& file, bool keepPrivate) {
  ConversionResult r;
  // The container is read from the packets the source's unpack joined, not from a second unpack
  // of its own; a source that does not read leaves the container check to say why first.
  Source s;
  std::string sourceError;
  const bool sourced = readSource(file, s, sourceError);
  const dd::Container c = !sourced ? dd::readContainer(file)
                          : dd::fileMayHoldContainer(file)
                              ? dd::readContainer(file, s.packInfo->unpackedStandardXmpBuf,
                                                  s.packInfo->unpackedExtendedXmpBuf)
                              : dd::Container();
  if (!c.found) {
    r.error = "the photo has no Dynamic Depth container";
    return r;
  }
  if (!c.valid()) {
    for (const dd::Finding& f : c.findings) {
      if (f.error) {
        r.error = "the Dynamic Depth container is damaged: " + f.text;
        return r;
      }
    }
  }
  if (!sourced) {
    r.error = sourceError;
    return r;
  }
  const GoogleStereoInfo& g = s.google;
  if (g.depthMap.isEmpty()) {
    r.error = "the Dynamic Depth container has no depth map";
    return r;
  }
  const dd::Camera* camera = c.depthCamera();
  if (camera != nullptr && !camera->depthMap.units.empty() && camera->depthMap.units != "Meters") {
    r.notes.push_back("depth Units " + camera->depthMap.units + " are kept as if metres");
  }
  // Items of the container other than the depth map and the clear image have no place in the
  // GDepth and GImage values.
  const dd::Item* depthItem = camera == nullptr ? nullptr : c.itemByUri(camera->depthMap.depthUri);
  const dd::Camera* original = c.originalCamera();
  const dd::Item* originalItem = original == nullptr ? nullptr : c.itemByUri(original->imageUri);
  for (size_t k = 1; k < c.items.size(); ++k) {
    const dd::Item& item = c.items[k];
    if (&item == depthItem || (&item == originalItem && !g.clearImage.isEmpty())) continue;
    const bool confidence = camera != nullptr && item.dataUri == camera->depthMap.confidenceUri;
    r.notes.push_back("item " + item.dataUri + " (" + item.mime + ", " +
                      std::to_string(item.length) + " bytes) dropped: " +
                      (confidence ? "GDepth here carries no confidence map"
                                  : "the GDepth and GImage values have no place for it"));
  }
  std::string standard, extended;
  if (!cleanPackets(s, false, keepPrivate, standard, extended, r.error)) return r;
  if (Status written = withGDepth(g, camera, standard, extended); !written.isOk()) {
    r.error = "the GDepth properties can not be written: " + written.message();
    return r;
  }
  r.notes.push_back(
      "the container's items removed; depth map and clear image stored as GDepth and "
      "GImage Data");
  Trailer trailer = planTrailer(file, s, &c, r.notes);
  if (trailer.dropPointers) {
    dropMotionPointers(standard);
    dropMotionPointers(extended);
  }
  r.ok = build(file, trailer, standard, extended, keepPrivate, {}, r);
  return r;
}

}  // namespace stereo
