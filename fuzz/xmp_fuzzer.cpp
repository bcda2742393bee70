// XmpMeta over an arbitrary packet, then every getter the parsers use, the setters a write
// makes, and serialisation.
//
// Input: one option byte, then the packet. A packet that the toolkit accepts must serialise into
// a packet that it accepts again, with the same values. Then every parser reads the packet (as
// its standard or its extended packet) and, unless it reports the store as damaged, writes and
// serialises its record over it, as a facade write would.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "GoogleStereoInfo.h"
#include "SegmentMaskInfo.h"
#include "StereoBufferInfo.h"
#include "StereoConfigInfo.h"
#include "StereoDepthInfo.h"
#include "base/Switches.h"
#include "bytes/BufferManager.h"
#include "bytes/Utils.h"
#include "records/IParser.h"
#include "records/ParserFactory.h"
#include "stores/XmpMeta.h"

using namespace stereo;
using fuzzsupport::check;
using fuzzsupport::touch;

namespace {

// These must match the namespace URIs in the packets character for character, because XMP
// identifies a schema by its full URI and not by its prefix.
const std::string NS_REFOCUS = PARALLAXOR_REFOCUS_NS;
const std::string NS_SEGMENT = PARALLAXOR_SEGMENT_NS;
const std::string NS_GFOCUS = "http://ns.google.com/photos/1.0/focus/";
const std::string NS_GIMAGE = "http://ns.google.com/photos/1.0/image/";
const std::string NS_GDEPTH = "http://ns.google.com/photos/1.0/depthmap/";
const std::string NS_NOTE = "http://ns.adobe.com/xmp/note/";

// ns points at one of the strings above and is dereferenced at each lookup, so the tables hold no
// copies of the URIs.
struct Property {
  const std::string* ns;
  const char* name;
};

// The text properties that the parsers read.
const Property kTextProperties[] = {
    {&NS_REFOCUS, "JpsWidth"},
    {&NS_REFOCUS, "MaskWidth"},
    {&NS_REFOCUS, "PosX"},
    {&NS_REFOCUS, "FaceCount"},
    {&NS_REFOCUS, "IsFace"},
    {&NS_REFOCUS, "FaceRatio"},
    {&NS_REFOCUS, "ConvOffset"},
    {&NS_REFOCUS, "MacDac"},
    {&NS_REFOCUS, "MetaBufferWidth"},
    {&NS_REFOCUS, "TouchCoordXLast"},
    {&NS_REFOCUS, "DepthBufferWidth"},
    {&NS_SEGMENT, "SegmentX"},
    {&NS_SEGMENT, "SegmentMaskWidth"},
    {&NS_GFOCUS, "BlurAtInfinity"},
    {&NS_GFOCUS, "FocalPointX"},
    {&NS_GIMAGE, "Mime"},
    {&NS_GDEPTH, "Format"},
    {&NS_GDEPTH, "Near"},
    {&NS_GDEPTH, "Mime"},
    {&NS_NOTE, "HasExtendedXMP"},
};
// The base64 properties that the parsers read.
const Property kBufferProperties[] = {
    {&NS_REFOCUS, "LDC"}, {&NS_GIMAGE, "Data"}, {&NS_GDEPTH, "Data"}};

void registerNamespaces(const XmpMeta& meta) {
  const std::pair<std::string, const char*> namespaces[] = {{NS_REFOCUS, "QavRefocus"},
                                                            {NS_SEGMENT, "QavSegment"},
                                                            {NS_GFOCUS, "GFocus"},
                                                            {NS_GIMAGE, "GImage"},
                                                            {NS_GDEPTH, "GDepth"},
                                                            {NS_NOTE, "xmpNote"},
                                                            {"FD", "FD"},
                                                            {"FOC", "FOC"}};
  // A prefix already taken is no fault here: the reads below name the URIs.
  for (const auto& n : namespaces) static_cast<void>(meta.registerNamespace(n.first, n.second));
}

// The value, or "<absent>" when the getter found none (or refused).
std::string valueOr(Result<std::string> value) {
  return value.isOk() ? std::move(value).value() : std::string("<absent>");
}

std::vector<std::string> readAll(const XmpMeta& meta, int arrayIndex) {
  std::vector<std::string> values;
  for (const Property& p : kTextProperties) {
    values.push_back(valueOr(meta.getPropertyString(*p.ns, p.name)));
  }
  for (const Property& p : kBufferProperties) {
    Result<StereoBuffer> out = meta.getPropertyBase64(*p.ns, p.name);
    if (out.isOk()) {
      touch(*out);
      values.push_back(std::to_string(out->size));
    } else {
      values.push_back("<absent>");
    }
  }
  values.push_back(valueOr(meta.getStructField(NS_REFOCUS, "FocusInfo", "FOC", "FocusLeft")));
  values.push_back(valueOr(
      meta.getStructField(NS_REFOCUS, "FDInfo" + std::to_string(arrayIndex % 4), "FD", "FaceRip")));
  values.push_back(valueOr(meta.getArrayItem(NS_REFOCUS, "JpsWidth", arrayIndex)));
  return values;
}

void wrapper(const char* text, size_t length, uint8_t options) {
  Result<XmpMeta> parsed =
      (options & 1)
          ? XmpMeta::parseText(text, static_cast<int>(length))
          : XmpMeta::parse(StereoBuffer{reinterpret_cast<uint8_t*>(const_cast<char*>(text)),
                                        static_cast<uint32_t>(length)});
  const bool refused = !parsed.isOk();
  // A refused packet is read as an empty one, as the records do.
  if (refused) parsed = XmpMeta::empty();
  check(parsed.isOk(), "no empty packet");
  XmpMeta* meta = &*parsed;
  registerNamespaces(*meta);
  const int arrayIndex = (options >> 4) - 2;  // -2 .. 13: also the indexes the toolkit refuses
  const std::vector<std::string> values = readAll(*meta, arrayIndex);
  meta->hasAnyProperty();

  Result<std::string> serialized = meta->serialize();
  const std::string packet = serialized.isOk() ? *serialized : std::string();
  if (!refused && !packet.empty()) {
    Result<XmpMeta> again = XmpMeta::parseText(packet.data(), static_cast<int>(packet.size()));
    check(again.isOk(), "a serialised packet does not parse again");
    check(readAll(*again, arrayIndex) == values, "values changed through serialisation");
  }

  if (options & 2) {
    // The setters a write makes, over whatever the packet held: each may be refused, and says
    // so; the JpsWidth value a write checks.
    const bool widthSet = meta->setPropertyString(NS_REFOCUS, "JpsWidth", "1920").isOk();
    static_cast<void>(meta->setStructField(NS_REFOCUS, "FocusInfo", "FOC", "FocusTop", "12"));
    static_cast<void>(meta->setArrayItem(NS_REFOCUS, "MaskWidth", arrayIndex, "3"));
    uint8_t raw[5] = {0, 1, 2, 0xFE, 0xFF};
    StereoBuffer bytes{raw, sizeof(raw)};
    static_cast<void>(meta->setPropertyBase64(NS_GDEPTH, "Data", bytes));
    static_cast<void>(meta->deleteProperty(NS_NOTE, "HasExtendedXMP"));
    Result<std::string> written = meta->serialize();
    if (written.isOk() && !written->empty()) {
      Result<XmpMeta> back = XmpMeta::parseText(written->data(), static_cast<int>(written->size()));
      check(back.isOk(), "a packet written over the input does not parse");
      check(!widthSet || valueOr(back->getPropertyString(NS_REFOCUS, "JpsWidth")) == "1920",
            "a value written over the input does not read back");
    }
  }
}

void touchRecord(GoogleStereoInfo& r) {
  touch(r.clearImage);
  touch(r.depthMap);
  r.toString();
}

void touchRecord(SegmentMaskInfo& r) {
  touch(r.maskBuffer);
  r.toString();
}

void touchRecord(StereoBufferInfo& r) {
  touch(r.jpsBuffer);
  r.toString();
}

void touchRecord(StereoConfigInfo& r) {
  touch(r.ldcBuffer);
  touch(r.clearImage);
  if (r.fdInfoArray != nullptr) {
    for (FaceDetectionInfo* face : *r.fdInfoArray) {
      if (face != nullptr) face->toString();
    }
  }
  r.toString();
}

void touchRecord(StereoDepthInfo& r) {
  touch(r.depthMap);
  touch(r.depthBuffer);
  r.toString();
}

template <typename Record>
void parse(const StereoBuffer& packet, bool asExtended, bool write) {
  Record record;
  std::string guid = "0123456789ABCDEF0123456789ABCDEF";
  std::map<std::string, StereoBuffer> map;
  const StereoBuffer none;
  const std::unique_ptr<IParser> parser = parserFor(
      record, ParserStores{asExtended ? none : packet, asExtended ? packet : none, &map, guid});
  parser->read();
  touchRecord(record);
  if (!write || parser->hasDamagedStore()) return;
  if (!parser->write().isOk()) return;
  std::unique_ptr<SerializedInfo> out(parser->serialize());
  if (out == nullptr) return;
  touch(out->standardXmp);
  touch(out->extendedXmp);
  if (out->customizedData != nullptr) {
    for (auto& entry : *out->customizedData) touch(entry.second);
    delete out->customizedData;
  }
}

}  // namespace

// libFuzzer calls this once before the first input, so both settings hold for the whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::quietLogs();
  stereo::setBufferDumpEnabled(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The option byte comes first, so the packet text stays whole in the seeds.
  if (size < 1) return 0;
  const uint8_t options = data[0];
  const std::string packet(reinterpret_cast<const char*>(data) + 1, size - 1);
  wrapper(packet.data(), packet.size(), options);

  std::string copy = packet;
  const StereoBuffer buffer = fuzzsupport::view(copy);
  const bool asExtended = (options & 4) != 0;
  const bool write = (options & 8) != 0;
  parse<GoogleStereoInfo>(buffer, asExtended, write);
  parse<SegmentMaskInfo>(buffer, asExtended, write);
  parse<StereoBufferInfo>(buffer, asExtended, write);
  parse<StereoConfigInfo>(buffer, asExtended, write);
  parse<StereoDepthInfo>(buffer, asExtended, write);
  BufferManager::releaseAll();
  return 0;
}
