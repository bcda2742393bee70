// Inputs that once made the library misbehave, kept in tests/data/regressions/. Every file there
// (also a finding that scripts/fuzz.sh has just saved) is replayed through each entry point that
// takes outside bytes; the named tests below check what each stored file broke.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Parallaxor.h"
#include "bytes/BufferManager.h"
#include "facade/DynamicDepthExport.h"
#include "facade/ReadWriteLockFileUtils.h"
#include "container/DynamicDepthRead.h"
#include "format/DynamicDepth.h"
#include "stores/Namespaces.h"
#include "records/CaptureConfig.h"
#include "stores/PacketScan.h"
#include "stores/XmpMeta.h"
#include "stores/XmpToolkit.h"
#include "format/PackInfo.h"
#include "format/Layout.h"
#include "container/PackerManager.h"
#include "records/IParser.h"
#include "records/ParserFactory.h"
#include "support/TestSupport.h"
#include "support/XmpTesting.h"

using namespace stereo;
using testsupport::Bytes;
using testsupport::TempDir;

namespace {

const std::string kRegressions = std::string(PARALLAXOR_TEST_DATA_DIR) + "/regressions";

std::vector<std::string> storedInputs() {
  std::vector<std::string> paths;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(kRegressions, ec)) {
    if (entry.is_regular_file()) paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

volatile uint32_t gTouched = 0;

void touch(const StereoBuffer& b) {
  uint32_t sum = 0;
  for (uint32_t i = 0; !b.isEmpty() && i < b.size; ++i) sum += b.data[i];
  gTouched = gTouched + sum;
}

bool isJpeg(const Bytes& b) { return b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8; }

// The bytes as a photo on disk: every read answers; every write leaves the file as it was or
// leaves a JPEG that every read answers.
void replayAsPhoto(const Bytes& bytes) {
  TempDir dir;
  const std::string path = dir.file("IMG_regression.jpg");
  auto readAll = [&](Parallaxor& px) {
    std::unique_ptr<GoogleStereoInfo> google(px.readGoogleStereoInfo(path));
    std::unique_ptr<SegmentMaskInfo> mask(px.readSegmentMaskInfo(path));
    std::unique_ptr<StereoBufferInfo> buffer(px.readStereoBufferInfo(path));
    std::unique_ptr<StereoConfigInfo> config(px.readStereoConfigInfo(path));
    std::unique_ptr<StereoDepthInfo> depth(px.readStereoDepthInfo(path));
    const bool all = google && mask && buffer && config && depth;
    EXPECT_EQ(all, !testsupport::readFile(path).empty());
    if (!all) return;
    for (const StereoBuffer* b : {&google->clearImage, &google->depthMap, &mask->maskBuffer,
                                  &buffer->jpsBuffer, &config->ldcBuffer, &config->clearImage,
                                  &depth->depthBuffer, &depth->depthMap, &depth->debugBuffer}) {
      touch(*b);
    }
  };
  Bytes depthBuffer(100, 7), mask(64, 9);
  Bytes picture = testsupport::makeJpeg(16, 16, 4);
  for (int op = 0; op < 3; ++op) {
    testsupport::writeFile(path, bytes);
    android::sp<Parallaxor> px = new Parallaxor();
    readAll(*px);
    if (op == 0) {
      StereoDepthInfo info;
      info.touchCoordXLast = 5;
      info.depthBuffer = testsupport::view(depthBuffer);
      px->writeStereoDepthInfo(path, info);
    } else if (op == 1) {
      SegmentMaskInfo info;
      info.maskWidth = 8;
      info.maskBuffer = testsupport::view(mask);
      px->writeSegmentMaskInfo(path, info);
    } else {
      StereoConfigInfo info;
      info.dofLevel = 3;
      StereoBuffer image = testsupport::view(picture);
      px->writeRefocusImage(path, info, image);
    }
    const Bytes after = testsupport::readFile(path);
    if (after != bytes) {
      EXPECT_TRUE(isJpeg(after));
      readAll(*px);
    }
  }
  EXPECT_EQ(ReadWriteLockFileUtils::lockedPathCount(), 0u);
}

// The bytes as the pieces of a JPEG: unpack, pack and unpack again.
void replayAsJpegBuffer(Bytes bytes) {
  PackerManager manager;
  StereoBuffer view = testsupport::view(bytes);
  std::unique_ptr<PackInfo> info(manager.unpack(view));
  info->unpackedJpgBuf = view;
  const StereoBuffer packed = manager.pack(info.get());
  if (!packed.isEmpty()) {
    StereoBuffer again = packed;
    std::unique_ptr<PackInfo> back(manager.unpack(again));
    touch(back->unpackedStandardXmpBuf);
    touch(back->unpackedExtendedXmpBuf);
  }
}

// The bytes as an XMP packet, read by every parser as its standard and its extended packet.
template <typename Record>
void parseWith(const StereoBuffer& packet) {
  for (bool extended : {false, true}) {
    Record record;
    std::string guid;
    std::map<std::string, StereoBuffer> map;
    const StereoBuffer none;
    const std::unique_ptr<IParser> parser = stereo::parserFor(
        record,
        stereo::ParserStores{extended ? none : packet, extended ? packet : none, &map, guid});
    parser->read();
  }
}

void replayAsPacket(Bytes bytes) {
  const StereoBuffer packet = testsupport::view(bytes);
  // Refused or parsed, then serialised: neither may crash.
  stereo::Result<XmpMeta> meta = XmpMeta::parse(packet);
  if (meta.isOk()) static_cast<void>(meta->serialize());
  parseWith<GoogleStereoInfo>(packet);
  parseWith<SegmentMaskInfo>(packet);
  parseWith<StereoBufferInfo>(packet);
  parseWith<StereoConfigInfo>(packet);
  parseWith<StereoDepthInfo>(packet);
}

// The bytes as a capture configuration.
void replayAsConfig(Bytes bytes) {
  const StereoBuffer config = testsupport::view(bytes);
  const Result<CaptureConfig> parsed = parseCaptureConfig(config);
  if (parsed.isOk() && int64_t{parsed->maskWidth} * parsed->maskHeight <= (int64_t{1} << 24)) {
    const Result<StereoBuffer> mask = decodeMaskBuffer(parsed.value());
    if (mask.isOk()) touch(mask.value());
  }
  android::sp<Parallaxor> px = new Parallaxor();
  px->getGeoVerifyLevel(config);
  px->getPhoVerifyLevel(config);
  px->getQavChaVerifyLevel(config);
}

std::string errorsOf(const dd::Container& c) {
  std::string text;
  for (const dd::Finding& f : c.findings) {
    if (f.error) text += f.text + "; ";
  }
  return text;
}

// The bytes as a photo to convert: an export either fails or makes a container its own reader
// finds valid, in both profiles; a valid container converts back to a photo without one.
void replayAsDynamicDepth(Bytes bytes) {
  const StereoBuffer file = testsupport::view(bytes);
  if (dd::readContainer(file).valid()) {
    ConversionResult back = exportGDepth(file, true);
    if (back.ok) {
      EXPECT_FALSE(dd::readContainer(testsupport::view(back.bytes)).found);
    }
  }
  for (auto profile :
       {DynamicDepthOptions::Profile::Android, DynamicDepthOptions::Profile::Lossless}) {
    DynamicDepthOptions options;
    options.profile = profile;
    ConversionResult out = exportDynamicDepth(file, options);
    if (!out.ok) continue;
    const dd::Container made = dd::readContainer(testsupport::view(out.bytes));
    EXPECT_TRUE(made.valid()) << errorsOf(made);
  }
}

TEST(Regression, EveryStoredInputReplaysThroughEveryEntryPoint) {
  const std::vector<std::string> inputs = storedInputs();
  ASSERT_FALSE(inputs.empty()) << "no stored inputs under " << kRegressions;
  for (const std::string& path : inputs) {
    SCOPED_TRACE(path);
    const Bytes bytes = testsupport::readFile(path);
    replayAsPhoto(bytes);
    replayAsJpegBuffer(bytes);
    replayAsPacket(bytes);
    replayAsConfig(bytes);
    replayAsDynamicDepth(bytes);
    BufferManager::releaseAll();
  }
}

// A packet declaring 1,200 made-up namespaces: each read of it used to add them all to the
// toolkit's process-wide registry for good.
TEST(Regression, NamespaceFloodIsRefusedBeforeTheToolkitKeepsItsNamespaces) {
  const std::string path = kRegressions + "/xmp-namespace-flood.jpg";
  ASSERT_TRUE(testsupport::fileExists(path));
  android::sp<Parallaxor> px = new Parallaxor();
  std::unique_ptr<StereoDepthInfo> depth(px->readStereoDepthInfo(path));
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->touchCoordXLast, 0);
  std::string prefix;
  for (int i : {0, 600, 1199}) {
    EXPECT_FALSE(XmpToolkit::prefixOf("http://flood.invalid/" + std::to_string(i) + "/", &prefix));
  }
}

// Whether the stored packet (behind its option byte) is refused, and whether a facade write over
// a photo whose standard rdf:Description has these attributes leaves the photo byte for byte.
void expectRefusedPacketAndKeptPhoto(const std::string& stored,
                                     const std::vector<std::string>& descriptions) {
  const Bytes bytes = testsupport::readFile(kRegressions + "/" + stored);
  ASSERT_GT(bytes.size(), 1u);
  const std::string packet(bytes.begin() + 1, bytes.end());
  EXPECT_FALSE(XmpMeta::parseText(packet.data(), static_cast<int>(packet.size())).isOk());

  for (const std::string& attributes : descriptions) {
    SCOPED_TRACE(attributes);
    const std::string standard =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description " +
        attributes + " odd:Value=\"1\"/></rdf:RDF></x:xmpmeta>";
    EXPECT_FALSE(XmpMeta::parseText(standard.data(), static_cast<int>(standard.size())).isOk());
    Bytes payload = testsupport::bytesOf(stereo::layout::kStandardXmpSignature);
    payload.push_back(0);
    payload.insert(payload.end(), standard.begin(), standard.end());
    const Bytes photo = testsupport::insertAfterSoi(testsupport::makeJpeg(16, 16, 2),
                                                    {testsupport::segment(0xFFE1, payload)});
    TempDir dir;
    const std::string path = dir.file("IMG_odd.jpg");
    testsupport::writeFile(path, photo);
    android::sp<Parallaxor> px = new Parallaxor();
    StereoDepthInfo info;
    info.touchCoordXLast = 3;
    px->writeStereoDepthInfo(path, info);
    EXPECT_EQ(testsupport::readFile(path), photo);
  }
}

// A packet declaring a namespace URI with an escaped ampersand (found by xmp_fuzzer). The
// toolkit reads it, but writes the URI back unescaped, so a facade write over such a photo left a
// standard packet that nothing could parse again: every value of the photo was lost.
TEST(Regression, NamespaceUriTheToolkitWritesBackUnescapedIsRefusedAndThePhotoKept) {
  // Single quotes let a raw double quote into a URI; the toolkit writes it inside double quotes.
  expectRefusedPacketAndKeptPhoto(
      "xmp_fuzzer-namespace-uri-with-ampersand",
      {"rdf:about=\"\" xmlns:odd=\"http://a.invalid/?x=1&amp;y=2\"",
       "rdf:about=\"\" xmlns:odd=\"http://a.invalid/&lt;\"",
       "rdf:about=\"\" xmlns:odd=\"http://a.invalid/&quot;\"",
       "rdf:about=\"\" xmlns:odd='http://a.invalid/\"'"});
}

// The same for the rdf:about of a top-level description (found by xmp_fuzzer with the CI seed):
// the toolkit writes it back as it is, so "a&amp;b" came back as a packet that did not parse.
TEST(Regression, AboutTheToolkitWritesBackUnescapedIsRefusedAndThePhotoKept) {
  const std::string odd = " xmlns:odd=\"http://a.invalid/\"";
  expectRefusedPacketAndKeptPhoto("xmp_fuzzer-about-with-ampersand",
                                  {"rdf:about=\"uuid:a&amp;b\"" + odd,
                                   "rdf:about=\"uuid:a&lt;b\"" + odd,
                                   "rdf:about=\"uuid:a&quot;b\"" + odd,
                                   "rdf:about='uuid:a\"b'" + odd});
}

// Photos whose GImage clear image does not start like its Mime (found by dynamic_depth_fuzzer):
// the export appended it as the original item all the same, so the container it wrote was one
// its own reader refuses. The export now leaves the clear image out and says so.
TEST(Regression, AClearImageThatIsNotOfItsMimeIsLeftOutOfADynamicDepthExport) {
  for (const char* hash :
       {"60ad6f03", "6f7d2bc7", "6fb6988d", "7a8d9d15", "b437fe18", "dd362e9f"}) {
    const std::string path =
        kRegressions + "/dynamic_depth_fuzzer-clear-image-not-its-mime-" + hash;
    SCOPED_TRACE(path);
    ASSERT_TRUE(testsupport::fileExists(path));
    Bytes bytes = testsupport::readFile(path);
    bool exported = false;  // a damaged depth PNG still refuses the android profile
    for (auto profile :
         {DynamicDepthOptions::Profile::Android, DynamicDepthOptions::Profile::Lossless}) {
      DynamicDepthOptions options;
      options.profile = profile;
      ConversionResult r = exportDynamicDepth(testsupport::view(bytes), options);
      if (!r.ok) continue;
      exported = true;
      const dd::Container c = dd::readContainer(testsupport::view(r.bytes));
      ASSERT_TRUE(c.valid()) << errorsOf(c);
      EXPECT_EQ(c.itemByUri(dd::Names::URI_ORIGINAL), nullptr);
      EXPECT_EQ(c.originalCamera(), nullptr);
      EXPECT_NE(c.itemByUri(dd::Names::URI_DEPTH), nullptr);
      EXPECT_NE(std::find_if(r.notes.begin(), r.notes.end(),
                             [](const std::string& note) {
                               return note.find("the clear image does not start like") == 0;
                             }),
                r.notes.end());
    }
    EXPECT_TRUE(exported);
    BufferManager::releaseAll();
  }
}

// A large base64 value with a form feed or vertical tab in it (found by xmp_cut_fuzzer; its input,
// in that fuzzer's run-length coding, is the stored file): base64 counts both as white space, so
// the value was cut out before the check and the packet read, where the toolkit refuses the
// character XML forbids.
TEST(Regression, ALargeBase64ValueWithAControlXmlForbidsIsRefusedLikeTheWholePacket) {
  const Bytes stored = testsupport::readFile(kRegressions + "/xmp_cut_fuzzer-base64-with-form-feed");
  ASSERT_FALSE(stored.empty());
  const std::string run(PacketScan::MIN_CUT_SIZE + 100, 'A');
  for (const char control : {'\f', '\v'}) {
    const std::string value = run.substr(0, 200) + control + run;
    for (const bool attribute : {true, false}) {
      SCOPED_TRACE(std::string(attribute ? "attribute" : "element") + " with " +
                   (control == '\f' ? "\\f" : "\\v"));
      const std::string property = attribute ? "odd:Data=\"" + value + "\"/>"
                                             : "><odd:Data>" + value +
                                                   "</odd:Data></rdf:Description>";
      const std::string packet =
          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
          "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
          "rdf:about=\"\" xmlns:odd=\"http://a.invalid/\" " +
          property + "</rdf:RDF></x:xmpmeta>";
      EXPECT_FALSE(XmpMeta::parseText(packet.data(), static_cast<int>(packet.size())).isOk());
    }
  }
}

}  // namespace

// A packet whose tree a refused setter leaves half-built (an index applied to what is not an
// array): the toolkit's iterator then throws out of its C API, which ended the process in the
// serialise. The serialise now fails and says why; the packet as parsed still reads.
TEST(Regression, APacketTheToolkitCanNotWalkAfterARefusedSetterFailsToSerializeInsteadOfAborting) {
  const Bytes stored = testsupport::readFile(kRegressions + "/xmp_fuzzer-iterator-throws");
  ASSERT_GT(stored.size(), 1u);
  Bytes packet(stored.begin() + 1, stored.end());  // the fuzzer's option byte comes first
  stereo::Result<XmpMeta> parsed = XmpMeta::parse(testsupport::view(packet));
  ASSERT_TRUE(parsed.isOk());
  XmpMeta& meta = *parsed;
  // Some of these are refused; what they leave behind may be a tree that can not be walked.
  static_cast<void>(meta.registerNamespace(ns::kRefocus.uri, "QavRefocus"));
  static_cast<void>(meta.registerNamespace("FOC", "FOC"));
  static_cast<void>(meta.setPropertyString(ns::kRefocus.uri, "JpsWidth", "1920"));
  static_cast<void>(meta.setStructField(ns::kRefocus.uri, "FocusInfo", "FOC", "FocusTop", "12"));
  static_cast<void>(meta.setArrayItem(ns::kRefocus.uri, "MaskWidth", 1, "3"));
  uint8_t raw[5] = {0, 1, 2, 0xFE, 0xFF};
  StereoBuffer bytes{raw, sizeof(raw)};
  static_cast<void>(meta.setPropertyBase64(ns::kGDepth.uri, "Data", bytes));
  static_cast<void>(meta.deleteProperty(ns::kXmpNote.uri, "HasExtendedXMP"));
  // Must return, whether or not it could write the tree.
  const stereo::Result<std::string> written = meta.serialize();
  const std::string text = written.isOk() ? *written : std::string();
  if (!text.empty()) {
    EXPECT_TRUE(XmpMeta::parseText(text.data(), static_cast<int>(text.size())).isOk());
  }
}
