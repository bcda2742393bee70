// Dynamic Depth photos: reading containers that the test writes itself (hostile ones included),
// exporting our GDepth photos in both profiles, converting back, and rewrites that keep the
// appended items.
#include "format/DynamicDepth.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FacadeFixtures.h"
#include "Parallaxor.h"
#include "ParallaxorApi.h"
#include "StereoCaptureInfo.h"
#include "facade/DynamicDepthExport.h"
#include "facade/StereoDataRemover.h"
#include "container/ContainerWriter.h"
#include "container/DynamicDepthRead.h"
#include "format/DepthCodec.h"
#include "container/MotionPhoto.h"
#include "format/Mpf.h"
#include "stores/XmpMeta.h"
#include "format/PackInfo.h"
#include "format/PackUtils.h"
#include "container/PackerManager.h"
#include "platform/Log.h"
#include "platform/Trace.h"
#include "records/CaptureConfig.h"
#include "support/OtherPhones.h"
#include "support/TestSupport.h"
#include "support/XmpTesting.h"
#include "bytes/Utils.h"

using namespace stereo;
using facadetest::extendedPacketOf;
using facadetest::standardPacketOf;
using testsupport::Bytes;

namespace {

// The validator steps look up HasExtendedXMP under this namespace. withXmp spells the same address
// out inside its packet text, so the two must stay equal.
const char NS_NOTE[] = "http://ns.adobe.com/xmp/note/";

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Pixel i holds base + 7 * i, cut to eight bits. With base 3 the row starts 3, 10, 17, reaches 255
// at pixel 36 and goes on with 6 at pixel 37. Different bases therefore give different pictures of
// the same size. The PNG is copied out, so the result does not depend on the buffer the encoder
// filled.
Bytes greyPng(int width, int height, uint8_t base) {
  Bytes raster(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < raster.size(); ++i) raster[i] = static_cast<uint8_t>(base + i * 7);
  StereoBuffer png;
  Utils::encodeDepthToPng(testsupport::view(raster), width, height, png);
  return testsupport::copyOf(png);
}

// Works on a copy because the view is taken from a mutable vector. A failed decode is recorded as
// a test failure but does not stop the test, and the samples returned are then whatever the image
// holds.
std::vector<uint16_t> pngSamples(const Bytes& png) {
  Bytes copy = png;
  dd::GreyImage image;
  EXPECT_TRUE(dd::decodePng(testsupport::view(copy), image));
  return image.samples;
}

// Standard packet (naming the GUID) and extended chunks, written by the test by hand.
// lowerGuid writes the GUID in lower case in both places, as phones do.
Bytes withXmp(const Bytes& jpeg, const std::string& extended, bool lowerGuid = false) {
  // The GUID is the MD5 of the complete extended packet, before it is cut into chunks. The buffer
  // only points at the string's bytes; the const_cast is there because StereoBuffer takes a
  // mutable pointer, and it is used for hashing alone.
  StereoBuffer ext{reinterpret_cast<uint8_t*>(const_cast<char*>(extended.data())),
                   static_cast<uint32_t>(extended.size())};
  std::string guid = PackUtils::getMD5(ext);
  if (lowerGuid) {
    // The case is changed after hashing and before either use, so the standard packet and every
    // chunk carry the same spelling. The cast to unsigned char is needed because tolower is
    // undefined for negative char values.
    for (char& c : guid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const std::string standard =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmpNote:HasExtendedXMP=\"" +
      guid + "\"/></rdf:RDF></x:xmpmeta>";
  // Both kinds of XMP segment begin with their signature and one zero byte. The zero has to be
  // added by hand, since it is not part of what the text contributes.
  Bytes stdPayload = cat({testsupport::bytesOf("http://ns.adobe.com/xap/1.0/"), Bytes{0},
                          testsupport::bytesOf(standard)});
  std::vector<Bytes> segments = {testsupport::segment(0xFFE1, stdPayload)};
  const uint32_t n = static_cast<uint32_t>(extended.size());
  // A JPEG segment's length field has 16 bits and counts its own two bytes, which leaves 65533 for
  // the payload. Each chunk spends 75 bytes on its head (35 signature, 32 GUID, 4 total length, 4
  // offset), so 65000 bytes of packet fit. A packet of 130001 bytes gives chunks at 0, 65000 and
  // 130000, the last of one byte; an empty packet gives no chunk.
  for (uint32_t at = 0; at < n; at += 65000) {
    Bytes head = cat({testsupport::bytesOf("http://ns.adobe.com/xmp/extension/"), Bytes{0},
                      testsupport::bytesOf(guid)});
    // Two big-endian numbers follow the GUID: the length of the whole extended packet, the same in
    // each chunk, and the place of this chunk within it. For the second chunk the offset 65000 is
    // written as 00 00 FD E8.
    head.insert(head.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n),
                             uint8_t(at >> 24), uint8_t(at >> 16), uint8_t(at >> 8), uint8_t(at)});
    segments.push_back(testsupport::segment(
        0xFFE1, cat({head, testsupport::bytesOf(extended.substr(at, 65000))})));
  }
  // The standard packet comes first and its chunks follow in order, all in front of the segments
  // the JPEG already had.
  return testsupport::insertAfterSoi(jpeg, segments);
}

// One entry of the container directory. The numbers are kept as text so that a test can write
// values no integer field would take, such as a length of 4294967296000 or a padding of -8.
struct Entry {
  std::string mime;
  std::string length;
  std::string uri;
  std::string padding;  // empty: none
};

// A Device tree in the shape phones write, with directory and depth map as given. With
// elements, the directory's entries are written the other valid way: parseType="Resource"
// structs with child-element fields.
std::string deviceTree(const std::vector<Entry>& entries, const std::string& depthAttributes,
                       bool elements = false) {
  // The prefixes are written literally and the text is joined without XML escaping, so entries and
  // attributes passed in must already be valid inside a quoted attribute.
  std::string s =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:Device=\"http://ns.google.com/photos/dd/1.0/device/\" "
      "xmlns:Container=\"http://ns.google.com/photos/dd/1.0/container/\" "
      "xmlns:Item=\"http://ns.google.com/photos/dd/1.0/item/\" "
      "xmlns:Profile=\"http://ns.google.com/photos/dd/1.0/profile/\" "
      "xmlns:Camera=\"http://ns.google.com/photos/dd/1.0/camera/\" "
      "xmlns:Image=\"http://ns.google.com/photos/dd/1.0/image/\" "
      "xmlns:DepthMap=\"http://ns.google.com/photos/dd/1.0/depthmap/\">"
      "<Device:Container rdf:parseType=\"Resource\"><Container:Directory><rdf:Seq>";
  for (const Entry& e : entries) {
    if (elements) {
      // This form has no field for padding: an entry's padding is left out without notice, so
      // cases about padding have to use the attribute form below.
      s += "<rdf:li rdf:parseType=\"Resource\"><Container:Item "
           "rdf:parseType=\"Resource\"><Item:Mime>" +
           e.mime + "</Item:Mime><Item:Length>" + e.length + "</Item:Length><Item:DataURI>" +
           e.uri + "</Item:DataURI></Container:Item></rdf:li>";
      continue;
    }
    s += "<rdf:li><Container:Item Item:Mime=\"" + e.mime + "\" Item:Length=\"" + e.length +
         "\" Item:DataURI=\"" + e.uri + "\"" +
         (e.padding.empty() ? std::string() : " Item:Padding=\"" + e.padding + "\"") +
         "/></rdf:li>";
  }
  // The rest of the tree is fixed. The one profile points at camera 0, which holds the primary
  // image and the depth map; the second camera's image is android/original. Entries passed in need
  // these same URIs, and the one in the depth attributes, for the cameras to find their items.
  s += "</rdf:Seq></Container:Directory></Device:Container>"
       "<Device:Profiles><rdf:Seq><rdf:li><Device:Profile Profile:Type=\"DepthPhoto\">"
       "<Profile:CameraIndices><rdf:Seq><rdf:li>0</rdf:li></rdf:Seq></Profile:CameraIndices>"
       "</Device:Profile></rdf:li></rdf:Seq></Device:Profiles>"
       "<Device:Cameras><rdf:Seq><rdf:li><Device:Camera Camera:Trait=\"Physical\">"
       "<Camera:Image Image:ItemSemantic=\"Primary\" Image:ItemURI=\"primary_image\"/>"
       "<Camera:DepthMap " +
       depthAttributes +
       "/></Device:Camera></rdf:li>"
       "<rdf:li><Device:Camera><Camera:Image Image:ItemSemantic=\"Original\" "
       "Image:ItemURI=\"android/original\"/></Device:Camera></rdf:li>"
       "</rdf:Seq></Device:Cameras></rdf:Description></rdf:RDF></x:xmpmeta>";
  return s;
}

// Near 0.5 and Far 8 are the values the import test expects back in the Google record, and the
// DepthURI has to match the URI of the PNG entry in HandMade::entries.
const char kDepthAttributes[] =
    "DepthMap:ItemSemantic=\"Depth\" DepthMap:Format=\"RangeInverse\" DepthMap:Units=\"Meters\" "
    "DepthMap:Near=\"0.5\" DepthMap:Far=\"8\" DepthMap:MeasureType=\"OpticalAxis\" "
    "DepthMap:DepthURI=\"android/depthmap\"";

// A photo of primary + PNG depth + JPEG original, made here without the exporter.
struct HandMade {
  Bytes primary = testsupport::makeJpeg(64, 48, 1);
  Bytes depth = greyPng(32, 24, 3);
  Bytes original = testsupport::makeJpeg(64, 48, 2);

  // Directory and tail are independent, so a test can state lengths that do not fit the bytes that
  // follow. The elements flag also goes to withXmp as lowerGuid, which means one run covers both
  // of these less common spellings at once.
  Bytes photo(std::vector<Entry> entries, const Bytes& tail, bool elements = false) const {
    return cat({withXmp(primary, deviceTree(entries, kDepthAttributes, elements), elements), tail});
  }
  // Lengths are taken when the call is made, so a test may resize depth or original first and
  // still get a true directory. The primary is listed with length 0, and the other two follow in
  // the order in which photo() appends them.
  std::vector<Entry> entries() const {
    return {{"image/jpeg", "0", "primary_image", ""},
            {"image/png", std::to_string(depth.size()), "android/depthmap", ""},
            {"image/jpeg", std::to_string(original.size()), "android/original", ""}};
  }
  Bytes photo() const { return photo(entries(), cat({depth, original})); }
};

dd::Container containerOf(Bytes& file) { return dd::readContainer(testsupport::view(file)); }

// Warnings are left out, so the text is empty for a container that has warnings only. It serves as
// the message of failed expectations about valid().
std::string errorsOf(const dd::Container& c) {
  std::string s;
  for (const dd::Finding& f : c.findings) {
    if (f.error) s += f.text + "; ";
  }
  return s;
}

// The record read back through the facade, with copies of its buffers (the pool's die with the
// facade object).
struct GoogleRead {
  std::unique_ptr<GoogleStereoInfo> info;
  Bytes depthMap;
  Bytes clearImage;
};

// The photo takes the way through a real file, since the facade reads from a path. If the read
// gives no record, info stays null and both copies stay empty; callers have to check info before
// they use it.
GoogleRead readGoogle(const Bytes& file) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("p.jpg"), file);
  android::sp<Parallaxor> px = new Parallaxor();
  GoogleRead r;
  r.info.reset(px->readGoogleStereoInfo(dir.file("p.jpg")));
  if (r.info != nullptr) {
    r.depthMap = testsupport::copyOf(r.info->depthMap);
    r.clearImage = testsupport::copyOf(r.info->clearImage);
    // The record outlives the facade object here, so its two buffers are blanked once they are
    // copied. Otherwise the caller would get pointers into memory that went away with px on
    // return.
    r.info->depthMap = StereoBuffer();
    r.info->clearImage = StereoBuffer();
  }
  return r;
}

}  // namespace

// RangeInverse codes as Far * (d - Near) / (d * (Far - Near)) * max. For 2 metres between 0.5 and
// 8 this is 8 * 1.5 / (2 * 7.5) = 0.8, so 204 of 255 and 52428 of 65535. RangeLinear gives 1.5 /
// 7.5 = 0.2, so 51. A distance of 100 lies beyond Far and must stop at 255.
TEST(DepthCoding, RangeCodesMatchKnownVectors) {
  struct Case {
    const char* format;
    double distance;
    uint32_t max;
    uint32_t code;
  } cases[] = {{"RangeInverse", 0.5, 255, 0}, {"RangeInverse", 1, 255, 136},
               {"RangeInverse", 2, 255, 204}, {"RangeInverse", 4, 255, 238},
               {"RangeInverse", 8, 255, 255}, {"RangeInverse", 2, 65535, 52428},
               {"RangeLinear", 2, 255, 51},   {"RangeInverse", 100, 255, 255}};
  for (const Case& c : cases) {
    EXPECT_NEAR(dd::encodeDepth(c.format, 0.5, 8, c.distance, c.max), c.code, 1)
        << c.format << " " << c.distance;
  }
  // The inverse direction: code 128 is 0.50196 of the range, and 0.5 * 8 / (8 - 0.50196 * 7.5)
  // gives 0.944444. The linear form gives 0.5 + 0.50196 * 7.5 = 4.264706 for the same code, so a
  // mix-up of the two formats is plain to see.
  EXPECT_NEAR(dd::decodeDepth("RangeInverse", 0.5, 8, 128, 255), 0.944444, 1e-5);
  EXPECT_NEAR(dd::decodeDepth("RangeInverse", 0.5, 8, 254, 255), 7.555556, 1e-5);
  EXPECT_NEAR(dd::decodeDepth("RangeLinear", 0.5, 8, 128, 255), 4.264706, 1e-5);
  // Here the match is exact, without the tolerance of one used above. A distance that comes back a
  // hair too small through rounding must not drop to the code below, or repeated conversions would
  // shift the depth map.
  for (uint32_t code = 0; code <= 255; ++code) {
    EXPECT_EQ(dd::encodeDepth("RangeInverse", 0.5, 8,
                              dd::decodeDepth("RangeInverse", 0.5, 8, code, 255), 255),
              code);
  }
}

TEST(DepthCoding, PngsThatAreNotGreyOrAreDamagedAreRefusedSilently) {
  Bytes png = greyPng(32, 24, 1);
  dd::GreyImage image;
  EXPECT_TRUE(dd::decodePng(testsupport::view(png), image));
  EXPECT_EQ(image.width, 32);
  // A PNG ends with the 12 bytes of its IEND chunk, in front of which stand the 4 checksum bytes
  // of the image data. Cutting 20 bytes takes both and 4 bytes of the data as well.
  Bytes cut(png.begin(), png.end() - 20);  // inside the image data: libpng's error return
  Bytes corrupt = png;  // the image data's checksum no longer holds
  // Index size - 17 is the byte just in front of those 16 closing bytes, so it is the last one of
  // the image data. The file keeps its length and its chunk structure, and only the contents are
  // wrong.
  corrupt[corrupt.size() - 17] ^= 0x55;
  StereoBuffer rgba;
  Bytes raster(16, 9);
  Utils::encodePng(testsupport::view(raster), 4, 4, rgba);
  // libpng's complaints go to the log: nothing reaches stderr at the silent level.
  const int threshold = parallaxor::platform::getLogThreshold();
  for (const StereoBuffer& refused : {testsupport::view(cut), testsupport::view(corrupt), rgba}) {
    // Threshold and capture surround the decode alone. The saved threshold is put back before the
    // expectations run, so a failing expectation does not leave the log silent for the tests that
    // follow.
    parallaxor::platform::setLogThreshold(ANDROID_LOG_SILENT);
    testing::internal::CaptureStderr();
    const bool decoded = dd::decodePng(refused, image);
    const std::string printed = testing::internal::GetCapturedStderr();
    parallaxor::platform::setLogThreshold(threshold);
    EXPECT_FALSE(decoded);
    EXPECT_EQ(printed, "");
  }
}

TEST(PrimaryEnd, IsTheEoiOfTheScanNotTheFirstFfd9) {
  // With nothing behind the picture, its end is the size of the file. This is the base case for
  // the harder ones below.
  Bytes jpeg = testsupport::makeJpeg(32, 24, 5);
  size_t end = 0;
  ASSERT_TRUE(dd::findPrimaryEnd(jpeg.data(), jpeg.size(), end));
  EXPECT_EQ(end, jpeg.size());
  // An Exif thumbnail (a whole JPEG inside APP1) holds an FF D9 long before the real end.
  Bytes thumb = testsupport::makeJpeg(8, 8, 6);
  Bytes app1 = cat({testsupport::bytesOf("Exif"), Bytes{0, 0}, thumb});
  Bytes withThumb = testsupport::insertAfterSoi(jpeg, {testsupport::segment(0xFFE1, app1)});
  // The file now has three FF D9 to choose from: the thumbnail's, the first picture's and that of
  // the JPEG appended behind it. The right one is the middle one, so neither a search from the
  // front nor one from the back would pass.
  Bytes file = cat({withThumb, testsupport::makeJpeg(8, 8, 7)});
  ASSERT_TRUE(dd::findPrimaryEnd(file.data(), file.size(), end));
  EXPECT_EQ(end, withThumb.size());
  // A file cut inside the scan has no end.
  EXPECT_FALSE(dd::findPrimaryEnd(jpeg.data(), jpeg.size() - 2, end));

  // A progressive image: tables and further scans follow the first scan.
  Bytes rgb = testsupport::pattern(32 * 24 * 3, 8);
  tjhandle tj = tjInitCompress();
  // A null pointer with size 0 lets TurboJPEG allocate the output. That memory has to go back
  // through tjFree, so the bytes are copied into a vector first.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(tj, rgb.data(), 32, 0, 24, TJPF_RGB, &out, &size, TJSAMP_420, 80,
                        TJFLAG_PROGRESSIVE),
            0);
  Bytes progressive(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  // FF DA opens a scan. Within coded scan data an FF byte is followed by a stuffed 00 or a restart
  // marker, so the data itself does not add to the count. The assertion on more than one scan
  // keeps the test from passing on a picture that was not written as progressive.
  size_t scans = 0;
  for (size_t i = 0; i + 1 < progressive.size(); ++i) {
    scans += progressive[i] == 0xFF && progressive[i + 1] == 0xDA;
  }
  ASSERT_GT(scans, 1u);
  // The JPEG behind it makes the result tell: a search that stopped at the first scan would fall
  // short, and one that went on to the last end marker would land at the end of the file.
  Bytes appended = cat({progressive, testsupport::makeJpeg(8, 8, 9)});
  ASSERT_TRUE(dd::findPrimaryEnd(appended.data(), appended.size(), end));
  EXPECT_EQ(end, progressive.size());
}

TEST(DynamicDepthImport, HandMadePhotoReadsIntoTheGoogleRecord) {
  HandMade m;
  for (bool elements : {false, true}) {
    SCOPED_TRACE(elements ? "entries as structs of elements, lower-case GUID"
                          : "entries as typed nodes");
    Bytes file = m.photo(m.entries(), cat({m.depth, m.original}), elements);
    const dd::Container c = containerOf(file);
    ASSERT_TRUE(c.valid()) << errorsOf(c);
    ASSERT_EQ(c.items.size(), 3u);
    // Items have no stored offsets; their places follow from the lengths. The depth PNG starts
    // depth plus original bytes before the end of the file and the original starts its own length
    // before it. Item 0 is the primary image.
    EXPECT_EQ(c.items[1].offset, file.size() - m.depth.size() - m.original.size());
    EXPECT_EQ(c.items[2].offset, file.size() - m.original.size());

    // The capture has to exist before the read, since the message looked for at the end of the
    // loop is logged during it.
    testsupport::LogCapture log;
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("p.jpg"), file);
    android::sp<Parallaxor> px = new Parallaxor();
    // This test does not use readGoogle because it needs the log of the read and the record's own
    // buffers. The record is declared after px and so goes first, and the buffers are compared
    // while px still holds them.
    std::unique_ptr<GoogleStereoInfo> info(px->readGoogleStereoInfo(dir.file("p.jpg")));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(testsupport::copyOf(info->depthMap), m.depth);
    EXPECT_EQ(testsupport::copyOf(info->clearImage), m.original);
    EXPECT_EQ(info->depthMime, "image/png");
    EXPECT_EQ(info->imageMime, "image/jpeg");
    EXPECT_EQ(info->depthFormat, "RangeInverse");
    EXPECT_DOUBLE_EQ(info->depthNear, 0.5);
    EXPECT_DOUBLE_EQ(info->depthFar, 8);
    EXPECT_EQ(pngSamples(testsupport::copyOf(info->depthMap)), pngSamples(m.depth));
    EXPECT_TRUE(log.containsSubstring("taken from the Dynamic Depth container"));
  }
}

// Android's reader finds the depth map by the literal prefix DepthMap: another prefix bound to
// its namespace reads here (by URI), and is a warning, not an error.
TEST(DynamicDepthImport, APrefixAndroidsReaderDoesNotMatchIsAWarning) {
  HandMade m;
  std::string tree = deviceTree(m.entries(), kDepthAttributes);
  // The two patterns do not overlap: the declaration has an equals sign behind the name and the
  // fields have a colon. The element Camera:DepthMap matches neither and keeps its name, which is
  // right, since only the prefix bound to the depth map namespace changes.
  for (const std::string& from : {std::string("xmlns:DepthMap="), std::string("DepthMap:")}) {
    const std::string to = from == "DepthMap:" ? "dm:" : "xmlns:dm=";
    for (size_t at = tree.find(from); at != std::string::npos; at = tree.find(from, at)) {
      tree.replace(at, from.size(), to);
      // Searching goes on behind the replacement, so text that was just written is not looked at
      // again.
      at += to.size();
    }
  }
  Bytes file = cat({withXmp(m.primary, tree), m.depth, m.original});
  const dd::Container c = containerOf(file);
  ASSERT_TRUE(c.valid()) << errorsOf(c);
  size_t warnings = 0;
  for (const dd::Finding& f : c.findings) {
    if (!f.warning) continue;
    ++warnings;
    EXPECT_NE(f.text.find("dm: for http://ns.google.com/photos/dd/1.0/depthmap/"),
              std::string::npos)
        << f.text;
    EXPECT_NE(f.text.find("DepthMap:"), std::string::npos) << f.text;
  }
  // One warning for the prefix as a whole, although seven attributes use it.
  EXPECT_EQ(warnings, 1u);
  EXPECT_EQ(readGoogle(file).depthMap, m.depth);
  // The cross-check: the same photo with the usual prefix must give no warning at all, or the
  // count above would prove little.
  Bytes plain = m.photo();
  for (const dd::Finding& f : containerOf(plain).findings) EXPECT_FALSE(f.warning) << f.text;
}

// A large photo's bytes are mapped during the read: the record's buffers must be its own, not
// views of pages that change when another program rewrites the photo in place afterwards.
TEST(DynamicDepthImport, RecordKeepsItsBuffersWhenThePhotoIsOverwrittenInPlace) {
  HandMade m;
  // The item still begins as a JPEG, and the added 0x5A bytes simply stand behind its picture.
  // entries() reads the size afterwards, so the directory states 409600 bytes and the container
  // holds.
  m.original.resize(400 * 1024, 0x5A);  // past the size from which photos are mapped
  const Bytes file = m.photo();
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("p.jpg"), file);
  android::sp<Parallaxor> px = new Parallaxor();
  std::unique_ptr<GoogleStereoInfo> info(px->readGoogleStereoInfo(dir.file("p.jpg")));
  ASSERT_NE(info, nullptr);
  {
    // Opened for reading and writing without truncation, the file stays the same one with the same
    // size, so a mapping that was still in use would now show zeros. The block closes the stream,
    // which flushes the zeros to the file before the buffers are compared.
    std::fstream f(dir.file("p.jpg"), std::ios::in | std::ios::out | std::ios::binary);
    const std::string zeros(file.size(), '\0');
    f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  EXPECT_EQ(testsupport::copyOf(info->depthMap), m.depth);
  EXPECT_EQ(testsupport::copyOf(info->clearImage), m.original);
}

TEST(DynamicDepthImport, HostileContainersAreRefusedOrReadSafely) {
  HandMade m;
  const std::string depthLength = std::to_string(m.depth.size());
  const std::string originalLength = std::to_string(m.original.size());
  const Bytes items = cat({m.depth, m.original});
  // The 10,000 one-byte entries add up to exactly the 10,000 bytes of their tail, so the sum of
  // the lengths gives no reason to refuse this directory.
  std::vector<Entry> tenThousand = {{"image/jpeg", "0", "primary_image", ""}};
  for (int i = 0; i < 10000; ++i)
    tenThousand.push_back({"image/png", "1", "i" + std::to_string(i), ""});
  // The tail holds the bytes really appended, whatever the entries claim. The length 4294967296000
  // is 1000 times 2^32, so it would turn into 0 if it were cut to 32 bits. With 3 unlisted bytes
  // in front and 4 behind, counting on from the primary starts 3 bytes early and counting back
  // from the end starts 4 late, while bytes on one side alone leave one of the two ways right.
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    Bytes tail;
    bool valid;
  } cases[] = {
      {"length past the end",
       {{"image/jpeg", "0", "primary_image", ""},
        {"image/png", depthLength, "android/depthmap", ""},
        {"image/jpeg", "4294967296000", "android/original", ""}},
       items,
       false},
      {"lengths sum to more than the trailer",
       {{"image/jpeg", "0", "primary_image", ""},
        {"image/png", depthLength, "android/depthmap", ""},
        {"image/jpeg", std::to_string(m.original.size() + 1), "android/original", ""}},
       items,
       false},
      {"unlisted bytes in front of the items: counted back from the end", m.entries(),
       cat({Bytes(5, 0xAB), items}), true},
      {"unlisted bytes after the last item: counted on from the primary", m.entries(),
       cat({items, Bytes(7, 0x5C)}), true},
      {"unlisted bytes on both sides: neither way finds the items", m.entries(),
       cat({Bytes(3, 0xAB), items, Bytes(4, 0x5C)}), false},
      {"a Mime that names another image type",
       {{"image/jpeg", "0", "primary_image", ""},
        {"image/gif", depthLength, "android/depthmap", ""},
        {"image/jpeg", originalLength, "android/original", ""}},
       items,
       false},
      {"negative padding",
       {{"image/jpeg", "0", "primary_image", "-8"},
        {"image/png", depthLength, "android/depthmap", ""},
        {"image/jpeg", originalLength, "android/original", ""}},
       items,
       false},
      {"zero padding",
       {{"image/jpeg", "0", "primary_image", "0"},
        {"image/png", depthLength, "android/depthmap", "0"},
        {"image/jpeg", originalLength, "android/original", ""}},
       items,
       true},
      {"zero length item",
       {{"image/jpeg", "0", "primary_image", ""},
        {"image/png", "0", "android/depthmap", ""},
        {"image/jpeg", originalLength, "android/original", ""}},
       items,
       false},
      {"a MIME that lies",
       {{"image/jpeg", "0", "primary_image", ""},
        {"image/png", originalLength, "android/depthmap", ""},
        {"image/jpeg", depthLength, "android/original", ""}},
       cat({m.original, m.depth}),
       false},
      {"10,000 items", tenThousand, Bytes(10000, 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = m.photo(c.entries, c.tail);
    const dd::Container container = containerOf(file);
    // Found and valid are separate answers: the directory is seen in each of these photos, also
    // where it is refused.
    EXPECT_TRUE(container.found);
    EXPECT_EQ(container.valid(), c.valid) << errorsOf(container);
    const GoogleRead read = readGoogle(file);
    // A refused container does not make the read fail. The record still comes back, but with no
    // depth map and with the depth format of a freshly made record, so no half-read values reach
    // the caller.
    ASSERT_NE(read.info, nullptr);
    if (c.valid) {
      EXPECT_EQ(read.depthMap, m.depth);
    } else {
      EXPECT_TRUE(read.depthMap.empty());
      EXPECT_EQ(read.info->depthFormat, GoogleStereoInfo().depthFormat);
    }
  }
}

namespace {

// One of our photos with GDepth and GImage values, made by the capture.
Bytes gdepthPhoto(const std::string& format, double near, double far, const Bytes& depthRaster,
                  int width, int height, Bytes& clear,
                  const Bytes& camera = testsupport::makeJpeg(96, 64, 9)) {
  // Set before the facade object is made and before the header is written, so the capture runs
  // with GDepth on. As a local it stays until the function returns.
  testsupport::GDepthSwitch on(true);
  // The record holds views, not copies, so picture, clear image and raster each need mutable
  // storage that lives until the write below is done.
  Bytes jpeg = camera;
  // Handed back to the caller, who can then compare the exported original item with these bytes.
  clear = testsupport::makeJpeg(96, 64, 10);
  Bytes raster = depthRaster;
  GoogleStereoInfo info;
  info.jpgBuffer = testsupport::view(jpeg);
  info.clearImage = testsupport::view(clear);
  info.depthBuffer = testsupport::view(raster);
  info.depthBufferWidth = width;
  info.depthBufferHeight = height;
  info.depthFormat = format;
  info.depthNear = near;
  info.depthFar = far;
  info.depthMime = "image/png";
  info.imageMime = "image/jpeg";
  info.focusFocalDistance = 2.5;
  android::sp<Parallaxor> px = new Parallaxor();
  StereoBuffer out;
  px->parseInfoAndWriteJPGHeader(&info, out, Parallaxor::TYPE_GOOGLE);
  return testsupport::copyOf(out);
}

// Pixel i holds 3 * i modulo 256: 255 at pixel 85, then 2 at pixel 86. As 3 and 256 share no
// factor, 256 consecutive pixels hold each code once, so even the 16 x 16 map covers the full
// range.
Bytes ramp(int width, int height) {
  Bytes r(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>((i * 3) % 256);
  return r;
}

// The steps of Android's own validator, in its order, over an exported file; the container.
dd::Container expectAndroidValidatorSteps(Bytes& file) {
  // 1: standard packet names the extended chunks; the Device tree is in the extended packet,
  // written with the literal prefixes; every camera has an Image with semantic and URI.
  const std::string standard = standardPacketOf(file);
  const std::string extended = extendedPacketOf(file);
  std::string guid;
  Bytes standardBytes(standard.begin(), standard.end());
  EXPECT_TRUE(testsupport::found(
      XmpMeta::readProperty(testsupport::view(standardBytes), NS_NOTE, "HasExtendedXMP"), &guid));
  Bytes extBytes(extended.begin(), extended.end());
  // The GUID has to equal the digest in the exact spelling getMD5 gives, computed over the
  // extended packet after its chunks are joined. This ties the two packets together and also shows
  // that no chunk is missing or out of place.
  EXPECT_EQ(guid, PackUtils::getMD5(testsupport::view(extBytes)));
  EXPECT_EQ(standard.find("ns.google.com/photos/dd/"), std::string::npos);
  for (const char* literal :
       {"<Device:Container", "<Container:Item Item:Mime=", "<Device:Profile ", "<Device:Camera ",
        "<Camera:Image Image:ItemSemantic=", "<Camera:DepthMap DepthMap:ItemSemantic="}) {
    EXPECT_NE(extended.find(literal), std::string::npos) << literal;
  }
  const dd::Container c = containerOf(file);
  EXPECT_TRUE(c.valid()) << errorsOf(c);
  // The ASSERT macros can only be used in functions that return void, so the checks that guard an
  // index or a pointer add a failure and return early. Callers must test HasFailure() before they
  // use the cameras or items of the result.
  if (c.cameras.empty()) {
    ADD_FAILURE() << "no camera";
    return c;
  }
  for (const dd::Camera& camera : c.cameras) {
    EXPECT_FALSE(camera.imageSemantic.empty());
    EXPECT_FALSE(camera.imageUri.empty());
  }
  // 2, 3: every item has Mime and Length, and every Mime is image/jpeg.
  EXPECT_GE(c.items.size(), 3u);
  for (const dd::Item& item : c.items) {
    EXPECT_TRUE(item.hasLength);
    EXPECT_EQ(item.mime, "image/jpeg");
  }
  // 4, 5: a DepthPhoto profile whose first camera has a complete DepthMap.
  if (c.profiles.size() != 1u) {
    ADD_FAILURE() << c.profiles.size() << " profiles";
    return c;
  }
  EXPECT_EQ(c.profiles[0].type, "DepthPhoto");
  EXPECT_EQ(c.profiles[0].cameraIndices, std::vector<long>{0});
  const dd::DepthMap& d = c.cameras[0].depthMap;
  // Near and Far are checked as text here because 0 is an allowed Near further down: the number
  // alone would not show that the field was written.
  for (const std::string* field :
       {&d.itemSemantic, &d.format, &d.nearText, &d.farText, &d.units, &d.depthUri}) {
    EXPECT_FALSE(field->empty());
  }
  // 6, 7: metres, RangeInverse, 0 <= Near < Far, a confidence map.
  EXPECT_EQ(d.units, "Meters");
  EXPECT_EQ(d.format, "RangeInverse");
  EXPECT_GE(d.near, 0);
  EXPECT_LT(d.near, d.far);
  EXPECT_FALSE(d.confidenceUri.empty());
  // 8: the depth item lies inside the file and is not empty; items end at the file's end.
  const dd::Item* depth = c.itemByUri(d.depthUri);
  if (depth == nullptr) {
    ADD_FAILURE() << "no depth item";
    return c;
  }
  EXPECT_GT(depth->length, 0u);
  // The length is compared with what remains behind the offset, so no sum of two large values can
  // wrap round and pass.
  EXPECT_LE(depth->length, file.size() - depth->offset);
  // This holds for exports with nothing behind the items. A photo that keeps a video or MPF images
  // there has its items end earlier and can not go through this helper.
  EXPECT_EQ(c.itemsEnd(), file.size());
  return c;
}

}  // namespace

// A source whose standard packets do not merge was read from its last packet alone: an export
// would leave the others out of the new file, so it is refused, both ways.
TEST(DynamicDepthExport, ASourceWithAStandardPacketBesideOneThatDoesNotParseIsRefused) {
  Bytes clear;
  const Bytes gdepth = gdepthPhoto("RangeInverse", 0.5, 8, ramp(48, 32), 48, 32, clear);
  Bytes payload = testsupport::bytesOf("http://ns.adobe.com/xap/1.0/");
  payload.push_back(0);
  // The packet stops inside its first elements, so it can not be parsed. Its segment has the right
  // signature, though, and is inserted after SOI, in front of the intact packet.
  const Bytes damaged = testsupport::bytesOf("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF");
  payload.insert(payload.end(), damaged.begin(), damaged.end());
  Bytes source = testsupport::insertAfterSoi(gdepth, {testsupport::segment(0xFFE1, payload)});
  const ConversionResult r = exportDynamicDepth(testsupport::view(source), DynamicDepthOptions());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("standard XMP packets can not be merged"), std::string::npos) << r.error;

  // For the way back the damage must sit in a Dynamic Depth file, so the intact photo is exported
  // first and the same segment is put into the result.
  ConversionResult dd =
      exportDynamicDepth(testsupport::view(const_cast<Bytes&>(gdepth)), DynamicDepthOptions());
  ASSERT_TRUE(dd.ok) << dd.error;
  Bytes ddSource = testsupport::insertAfterSoi(dd.bytes, {testsupport::segment(0xFFE1, payload)});
  const ConversionResult back = exportGDepth(testsupport::view(ddSource), true);
  EXPECT_FALSE(back.ok);
  EXPECT_NE(back.error.find("standard XMP packets can not be merged"), std::string::npos)
      << back.error;
}

// The steps of Android's own validator, in its order, as our own test.
TEST(DynamicDepthExport, AndroidProfilePassesEveryValidatorStep) {
  Bytes clear;
  Bytes source = gdepthPhoto("RangeInverse", 0.5, 8, ramp(48, 32), 48, 32, clear);
  ConversionResult r = exportDynamicDepth(testsupport::view(source), DynamicDepthOptions());
  ASSERT_TRUE(r.ok) << r.error;
  Bytes& file = r.bytes;

  const dd::Container c = expectAndroidValidatorSteps(file);
  // The helper may have returned early, so the test stops here before it follows the first camera
  // and its depth item.
  ASSERT_FALSE(HasFailure());
  const dd::Item* depth = c.itemByUri(c.cameras[0].depthMap.depthUri);

  // The depth JPEG decodes to the source's codes within the JPEG's loss.
  dd::GreyImage decoded;
  ASSERT_TRUE(dd::decodeGreyJpeg(dd::itemBytes(testsupport::view(file), *depth), decoded));
  const Bytes expected = ramp(48, 32);
  ASSERT_EQ(decoded.samples.size(), expected.size());
  // Counts the pixels more than two codes off instead of checking each one, so a bad export gives
  // one number and not up to 1536 messages.
  size_t far = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    far += std::abs(int(decoded.samples[i]) - expected[i]) > 2;
  EXPECT_EQ(far, 0u);
  // SOI, the primary's JFIF APP0, then the standard packet and its chunks.
  const std::vector<facadetest::Segment> segments = facadetest::segmentsOf(file);
  ASSERT_GE(segments.size(), 3u);
  EXPECT_EQ(segments[0].marker, 0xFFE0);
  EXPECT_TRUE(facadetest::startsWith(segments[1].payload, stereo::layout::kStandardXmpSignature));
  EXPECT_TRUE(facadetest::startsWith(segments[2].payload, stereo::layout::kExtendedXmpSignature));
  // The GDepth values kept for older readers win over the container in the Google record.
  const GoogleRead read = readGoogle(file);
  ASSERT_NE(read.info, nullptr);
  EXPECT_EQ(read.info->depthMime, "image/png");
  EXPECT_EQ(read.depthMap, readGoogle(source).depthMap);
  // The primary's picture is unchanged, and the clear image is the original item, byte for byte.
  EXPECT_EQ(testsupport::decodeJpeg(file), testsupport::decodeJpeg(source));
  EXPECT_EQ(testsupport::copyOf(
                dd::itemBytes(testsupport::view(file), *c.itemByUri(c.originalCamera()->imageUri))),
            clear);
}

namespace {

// A capture without GDepth whose depth buffer is what a stereo matcher gives: disparity, near
// bright (a disc at 200 before ground from 20 to 120), 0 where it found no match (a stripe on
// the left).
struct BufferCapture {
  static constexpr int kWidth = 40;
  static constexpr int kHeight = 30;
  Bytes disparity = Bytes(kWidth * kHeight);
  Bytes photo;

  BufferCapture() {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        // The disc has a radius of 6 pixels around the centre (20, 15). The ground grows with the
        // row in whole numbers: 20 in row 0, 20 + 51 = 71 in row 15 and 120 in row 29. The two
        // columns on the left are 0 whatever the row.
        const int dx = x - kWidth / 2, dy = y - kHeight / 2;
        const bool disc = dx * dx + dy * dy < 36;
        disparity[static_cast<size_t>(y) * kWidth + x] =
            x < 2 ? 0 : static_cast<uint8_t>(disc ? 200 : 20 + 100 * y / (kHeight - 1));
      }
    }
    Bytes jpeg = testsupport::makeJpeg(80, 60, 4);
    // The buffer's width and height are written as plain numbers and must be changed together with
    // kWidth and kHeight.
    const std::string config =
        "{\"depth_buffer_size\":{\"width\":40,\"height\":30,\"meta_width\":80,"
        "\"meta_height\":60},\"GDepth\":{\"Near\":0.5,\"Far\":8}}";
    Bytes configBytes = testsupport::bytesOf(config);
    StereoCaptureInfo info;
    info.jpgBuffer = testsupport::view(jpeg);
    info.depthBuffer = testsupport::view(disparity);
    info.configBuffer = testsupport::view(configBytes);
    CaptureOptions options;
    // Keeps the capture from adding a GDepth map, so that the depth buffer is the only source of
    // depth an export can use.
    options.gdepth = false;
    Result<std::vector<uint8_t>> captured = capture(info, options);
    EXPECT_TRUE(captured.isOk()) << captured.status().message();
    // A failed capture leaves photo empty. A constructor can not use the ASSERT macros, so each
    // test has to check this itself before going on.
    if (captured.isOk()) photo = std::move(captured).value();
  }
  // The distance a disparity stands for, 255 at Near and 0 at Far, linear in 1/distance.
  static double distanceOf(uint8_t value, double near, double far) {
    // With Near 0.5 and Far 8, a disparity of 200 gives 1 / (0.125 + 0.7843 * 1.875), about 0.63
    // metres. The ground goes from about 3.68 metres at 20 to 0.99 at 120, and 0 stands at Far.
    // RangeInverse counts the other way, with 0 at Near, so disparity v corresponds to code 255 -
    // v.
    return 1.0 / (1.0 / far + value / 255.0 * (1.0 / near - 1.0 / far));
  }
};

}  // namespace

// Without a GDepth map the depth buffer is exported, coded as RangeInverse over the range given
// (or the capture's default), and passes Android's validator steps; values of 0 have no
// confidence.
TEST(DynamicDepthExport, ACaptureWithoutGDepthExportsItsDepthBufferAsRangeInverse) {
  BufferCapture shot;
  ASSERT_FALSE(shot.photo.empty());
  // Makes sure the photo really has no GDepth map; with one, the export would not have to turn to
  // the buffer.
  ASSERT_TRUE(readGoogle(shot.photo).depthMap.empty());
  const struct {
    std::optional<double> near, far;
    double expectNear, expectFar;
    const char* said;
  } ranges[] = {{0.5, 8.0, 0.5, 8.0, "the range given"},
                {std::nullopt, std::nullopt, kDefaultDepthNear, kDefaultDepthFar,
                 "the capture's default range"}};
  for (const auto& range : ranges) {
    for (const auto profile :
         {DynamicDepthOptions::Profile::Android, DynamicDepthOptions::Profile::Lossless}) {
      const bool android = profile == DynamicDepthOptions::Profile::Android;
      SCOPED_TRACE(std::string(range.said) + (android ? " android" : " lossless"));
      DynamicDepthOptions options;
      options.profile = profile;
      options.bufferNear = range.near;
      options.bufferFar = range.far;
      ConversionResult r = exportDynamicDepth(testsupport::view(shot.photo), options);
      ASSERT_TRUE(r.ok) << r.error;
      std::string notes;
      for (const std::string& note : r.notes) notes += note + "\n";
      EXPECT_NE(notes.find("depth buffer (DEPTHBF, 40 x 30)"), std::string::npos) << notes;
      EXPECT_NE(notes.find(range.said), std::string::npos) << notes;
      // Only the Android profile is held to the validator's steps, which ask for image/jpeg items
      // and a confidence map. The lossless file carries its depth as PNG and is checked as a
      // container.
      const dd::Container c = android ? expectAndroidValidatorSteps(r.bytes) : containerOf(r.bytes);
      ASSERT_FALSE(HasFailure());
      ASSERT_TRUE(c.valid()) << errorsOf(c);
      const dd::DepthMap& d = c.cameras[0].depthMap;
      EXPECT_EQ(d.format, "RangeInverse");
      EXPECT_NEAR(d.near, range.expectNear, 1e-9);
      EXPECT_NEAR(d.far, range.expectFar, 1e-9);
      dd::GreyImage depth;
      const StereoBuffer item = dd::itemBytes(testsupport::view(r.bytes), *c.itemByUri(d.depthUri));
      ASSERT_TRUE(android ? dd::decodeGreyJpeg(item, depth) : dd::decodePng(item, depth));
      ASSERT_EQ(depth.samples.size(), shot.disparity.size());
      auto distance = [&](size_t i) {
        return dd::decodeDepth(d.format, d.near, d.far, depth.samples[i], 255);
      };
      // Column 20 in three rows: the centre lies in the disc (200), the bottom row is the nearest
      // ground (120) and the top row the farthest (20). The distances must therefore rise in the
      // order centre, bottom, top, which would fail if the codes were written the wrong way round.
      const size_t centre = (BufferCapture::kHeight / 2) * BufferCapture::kWidth + 20;
      const size_t top = 20, bottom = (BufferCapture::kHeight - 1) * BufferCapture::kWidth + 20;
      EXPECT_LT(distance(centre), distance(bottom)) << "the disc against the near ground";
      EXPECT_LT(distance(bottom), distance(top)) << "the ground nearer at the bottom";
      // Every pixel within a code step of its disparity's distance (and the JPEG's loss).
      size_t off = 0;
      for (size_t i = 0; i < shot.disparity.size(); ++i) {
        const uint8_t v = shot.disparity[i];
        const double truth = BufferCapture::distanceOf(v, d.near, d.far);
        // The tolerance for the JPEG is the distance between three disparities below and three
        // above, held within 0 and 255. For 200 with Near 0.5 and Far 8 it is about 0.636 - 0.618
        // = 0.017 metres. Equal code steps mean larger distances further away, so a fixed
        // tolerance would not suit both ends.
        const double step = BufferCapture::distanceOf(v > 2 ? v - 3 : 0, d.near, d.far) -
                            BufferCapture::distanceOf(v < 253 ? v + 3 : 255, d.near, d.far);
        off += std::abs(distance(i) - truth) > (android ? step : 1e-6 * truth);
      }
      EXPECT_EQ(off, 0u);
      if (!android) continue;
      dd::GreyImage confidence;
      ASSERT_TRUE(dd::decodeGreyJpeg(
          dd::itemBytes(testsupport::view(r.bytes), *c.itemByUri(d.confidenceUri)), confidence));
      // Sample 200 is column 0 of row 5, inside the stripe without a match. The limits 16 and 240
      // leave room for the loss of the confidence JPEG.
      EXPECT_LT(confidence.samples[BufferCapture::kWidth * 5], 16) << "no match, no confidence";
      EXPECT_GT(confidence.samples[centre], 240);
    }
  }
}

TEST(DynamicDepthExport, LinearNearZeroBecomesInverseWithAStatedNear) {
  Bytes clear;
  Bytes source = gdepthPhoto("RangeLinear", 0, 10, ramp(16, 16), 16, 16, clear);
  ConversionResult r = exportDynamicDepth(testsupport::view(source), DynamicDepthOptions());
  ASSERT_TRUE(r.ok) << r.error;
  const dd::Container c = containerOf(r.bytes);
  ASSERT_TRUE(c.valid()) << errorsOf(c);
  const dd::DepthMap& d = c.cameras[0].depthMap;
  EXPECT_EQ(d.format, "RangeInverse");
  // RangeInverse needs 1 / Near, which does not exist for 0. The new Near is the distance of code
  // 1 in the linear map, 10 / 255, or about 0.039, and the notes of the export must mention the
  // change.
  EXPECT_NEAR(d.near, 10.0 / 255, 1e-9);
  bool said = false;
  for (const std::string& note : r.notes) said |= note.find("Near 0") != std::string::npos;
  EXPECT_TRUE(said);
}

namespace {

// A disc at nearDistance on ground that goes from farDistance (top) to halfway towards the
// disc (bottom), coded as format, near and far say: code 0 at Near.
Bytes codedScene(const std::string& format, double near, double far, int width, int height,
                 double nearDistance, double farDistance) {
  Bytes codes(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int dx = x - width / 2, dy = y - height / 2;
      // The radius is a quarter of the height in whole pixels: 7 for a height of 30.
      const bool disc = dx * dx + dy * dy < (height / 4) * (height / 4);
      // For distances 1 and 6 the ground runs from 6.0 in the top row to 3.5 in the bottom row, so
      // it stays behind the disc everywhere. The max keeps a picture of one row from dividing by
      // zero.
      const double ground =
          farDistance - (farDistance - nearDistance) / 2 * y / std::max(1, height - 1);
      codes[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(
          dd::encodeDepth(format, near, far, disc ? nearDistance : ground, 255));
    }
  }
  return codes;
}

}  // namespace

// Both formats code Near as 0: whichever the source's Format and whichever profile, the export
// decodes with the disc nearer than the ground, and each sample codes the source's distance
// (android re-codes a linear map as RangeInverse: one step of truncation, and the JPEG's loss).
TEST(DynamicDepthExport, EveryFormatAndProfileKeepsTheNearObjectNearer) {
  const struct {
    const char* format;
    double near;
    double far;
  } sources[] = {{"RangeInverse", 0.5, 8}, {"RangeLinear", 0.5, 8}, {"RangeLinear", 0, 10}};
  const int w = 40, h = 30;
  for (const auto& src : sources) {
    const Bytes codes = codedScene(src.format, src.near, src.far, w, h, 1.0, 6.0);
    Bytes clear;
    Bytes source = gdepthPhoto(src.format, src.near, src.far, codes, w, h, clear);
    for (const auto profile :
         {DynamicDepthOptions::Profile::Android, DynamicDepthOptions::Profile::Lossless}) {
      const bool android = profile == DynamicDepthOptions::Profile::Android;
      SCOPED_TRACE(std::string(src.format) + " " + std::to_string(src.near) +
                   (android ? " android" : " lossless"));
      DynamicDepthOptions options;
      options.profile = profile;
      ConversionResult r = exportDynamicDepth(testsupport::view(source), options);
      ASSERT_TRUE(r.ok) << r.error;
      const dd::Container c = containerOf(r.bytes);
      ASSERT_TRUE(c.valid()) << errorsOf(c);
      const dd::DepthMap& d = c.cameras[0].depthMap;
      const StereoBuffer item = dd::itemBytes(testsupport::view(r.bytes), *c.itemByUri(d.depthUri));
      dd::GreyImage out;
      ASSERT_TRUE(android ? dd::decodeGreyJpeg(item, out) : dd::decodePng(item, out));
      ASSERT_EQ(out.samples.size(), codes.size());
      auto distance = [&](size_t i) {
        return dd::decodeDepth(d.format, d.near, d.far, out.samples[i], 255);
      };
      // The disc's centre is compared with the first pixel of the top row, at about 6 metres, and
      // the first pixel of the bottom row, at about 3.5. Both lie outside the disc.
      const size_t centre = static_cast<size_t>(h / 2) * w + w / 2;
      EXPECT_LT(distance(centre), distance(0)) << "disc against the far ground";
      EXPECT_LT(distance(centre), distance(static_cast<size_t>(h - 1) * w))
          << "against the near ground";
      size_t off = 0;
      for (size_t i = 0; i < codes.size(); ++i) {
        // The truth is decoded from the source's code and not taken from the scene, so the
        // rounding already in the source does not count against the export. Without a change of
        // format the lossless profile must give the very same codes, hence its tolerance of 0.
        const double truth = dd::decodeDepth(src.format, src.near, src.far, codes[i], 255);
        const int expected = static_cast<int>(dd::encodeDepth(d.format, d.near, d.far, truth, 255));
        off += std::abs(static_cast<int>(out.samples[i]) - expected) > (android ? 2 : 0);
      }
      EXPECT_EQ(off, 0u);
    }
  }
}

TEST(DynamicDepthExport, LosslessRoundTripKeepsDepthBytesAndValues) {
  Bytes clear;
  Bytes source = gdepthPhoto("RangeLinear", 0.25, 6, ramp(40, 30), 40, 30, clear);
  const Bytes sourceDepth = readGoogle(source).depthMap;
  ASSERT_FALSE(sourceDepth.empty());
  DynamicDepthOptions options;
  options.profile = DynamicDepthOptions::Profile::Lossless;
  // Without the GDepth values the container is the only place the way back can take the depth
  // from. With them kept, a conversion that ignored the items could still pass.
  options.keepLegacy = false;
  ConversionResult dd = exportDynamicDepth(testsupport::view(source), options);
  ASSERT_TRUE(dd.ok) << dd.error;
  const dd::Container c = containerOf(dd.bytes);
  ASSERT_TRUE(c.valid()) << errorsOf(c);
  const dd::Item* depth = c.itemByUri(c.cameras[0].depthMap.depthUri);
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->mime, "image/png");
  const Bytes item = testsupport::copyOf(dd::itemBytes(testsupport::view(dd.bytes), *depth));
  EXPECT_EQ(item, sourceDepth);
  const Bytes raster = ramp(40, 30);
  EXPECT_EQ(pngSamples(item), std::vector<uint16_t>(raster.begin(), raster.end()));
  EXPECT_EQ(extendedPacketOf(dd.bytes).find("GDepth"), std::string::npos);

  ConversionResult back = exportGDepth(testsupport::view(dd.bytes), true);
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_FALSE(containerOf(back.bytes).found);
  const GoogleRead read = readGoogle(back.bytes);
  const GoogleStereoInfo* after = read.info.get();
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(read.depthMap, sourceDepth);
  EXPECT_EQ(read.clearImage, clear);
  EXPECT_EQ(after->depthFormat, "RangeLinear");
  EXPECT_DOUBLE_EQ(after->depthNear, 0.25);
  EXPECT_DOUBLE_EQ(after->depthFar, 6);
  // The value that gdepthPhoto puts into each photo. It does not belong to the depth map, so its
  // return shows that dropping the old depth values leaves the focus values in place.
  EXPECT_DOUBLE_EQ(after->focusFocalDistance, 2.5);
  size_t end = 0;
  ASSERT_TRUE(dd::findPrimaryEnd(back.bytes.data(), back.bytes.size(), end));
  // Nothing may be left behind the picture: the items went into the packets, and the file ends
  // with the primary image.
  EXPECT_EQ(end, back.bytes.size());
}

// A Dynamic Depth export of a small GDepth photo: its bytes, its container and the items
// behind its primary image.
struct Export {
  Bytes bytes;
  dd::Container container;
  Bytes items;
};
Export exportOfAGDepthPhoto() {
  Bytes clear;
  Bytes source = gdepthPhoto("RangeInverse", 0.5, 8, ramp(24, 16), 24, 16, clear);
  ConversionResult r = exportDynamicDepth(testsupport::view(source), DynamicDepthOptions());
  EXPECT_TRUE(r.ok) << r.error;
  // The container is read from the result before the bytes are copied into the struct. It
  // describes offsets that hold for both, because the copy has the same contents.
  Export e{r.bytes, containerOf(r.bytes), {}};
  EXPECT_TRUE(e.container.valid());
  // For a container that is not valid the end of the primary is not used and items stays empty,
  // which is why the tests assert that it is not.
  if (e.container.valid()) {
    e.items.assign(r.bytes.begin() + static_cast<long>(e.container.primaryEnd), r.bytes.end());
  }
  return e;
}

// Keeping the items tells three outcomes apart: nothing was lost, the items were put back, or
// they can not be, which the write must refuse rather than write the photo without them.
TEST(DynamicDepthWrites, KeepingTheItemsSaysWhenItCanNotKeepThem) {
  Export e = exportOfAGDepthPhoto();
  ASSERT_FALSE(e.items.empty());
  // Only a view of e.items, which therefore has to stay unchanged for as long as original is used.
  const dd::OriginalItems original{testsupport::view(e.items), StereoBuffer()};
  // The image alone, with the packets that still describe the items: the state after a write that
  // packed the picture and lost what stood behind it.
  Bytes primary(e.bytes.begin(), e.bytes.begin() + static_cast<long>(e.container.primaryEnd));
  Bytes notAJpeg = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05};

  Bytes out;
  ASSERT_TRUE(dd::keepContainer(original, testsupport::view(e.bytes), {}, {}, out).isOk());
  // An empty output with an OK status means that the packed bytes can be written as they are. A
  // caller must not take it for an empty photo.
  EXPECT_TRUE(out.empty()) << "nothing was lost";
  ASSERT_TRUE(dd::keepContainer(original, testsupport::view(primary), {}, {}, out).isOk());
  EXPECT_EQ(out, e.bytes) << "the items are put back behind the image";
  // Emptied so that the last check shows that the refused call left nothing in the output, and not
  // the result of the call before it.
  out.clear();
  const Status refused = dd::keepContainer(original, testsupport::view(notAJpeg), {}, {}, out);
  EXPECT_FALSE(refused.isOk());
  EXPECT_NE(refused.detail().find("items can not be kept"), std::string::npos) << refused.detail();
  EXPECT_TRUE(out.empty());
}

TEST(DynamicDepthWrites, EveryRecordWriteKeepsTheItemsAndTheDeviceTree) {
  const Export r = exportOfAGDepthPhoto();
  ASSERT_FALSE(r.items.empty());
  const dd::Container& before = r.container;
  const Bytes& items = r.items;
  Bytes newPicture = testsupport::makeJpeg(96, 64, 30);

  using Write = void (*)(Parallaxor&, const std::string&, Bytes&);
  // The lambdas capture nothing, so they can be held as plain function pointers. All get the new
  // picture, though only the last one uses it; the refocus write in front of it passes an empty
  // buffer to keep the picture that is there.
  const std::pair<const char*, Write> writes[] = {
      {"depth",
       [](Parallaxor& px, const std::string& p, Bytes&) {
         StereoDepthInfo info;
         info.touchCoordXLast = 11;
         Bytes map = testsupport::pngSigned(64, 3);  // GDepth "Mime" says image/png
         info.depthMap = testsupport::view(map);
         px.writeStereoDepthInfo(p, info);
       }},
      {"segment",
       [](Parallaxor& px, const std::string& p, Bytes&) {
         SegmentMaskInfo info;
         info.segmentX = 4;
         px.writeSegmentMaskInfo(p, info);
       }},
      {"refocus keeping the picture",
       [](Parallaxor& px, const std::string& p, Bytes&) {
         StereoConfigInfo info;
         info.dofLevel = 3;
         StereoBuffer none;
         px.writeRefocusImage(p, info, none);
       }},
      {"refocus with a new picture",
       [](Parallaxor& px, const std::string& p, Bytes& picture) {
         StereoConfigInfo info;
         StereoBuffer image = testsupport::view(picture);
         px.writeRefocusImage(p, info, image);
       }},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.first);
    testsupport::TempDir dir;
    const std::string path = dir.file("dd.jpg");
    testsupport::writeFile(path, r.bytes);
    {
      android::sp<Parallaxor> px = new Parallaxor();
      w.second(*px, path, newPicture);
    }
    Bytes after = testsupport::readFile(path);
    // Proves that the write took place. An untouched file would pass all the checks that follow.
    ASSERT_NE(after, r.bytes);
    const dd::Container c = containerOf(after);
    ASSERT_TRUE(c.valid()) << errorsOf(c);
    // The items must be the same bytes, while their offsets may move with the size of the packets
    // in front of them. That is why only the lengths are compared below.
    EXPECT_EQ(Bytes(after.begin() + static_cast<long>(c.primaryEnd), after.end()), items);
    ASSERT_EQ(c.items.size(), before.items.size());
    for (size_t k = 0; k < c.items.size(); ++k)
      EXPECT_EQ(c.items[k].length, before.items[k].length);
    const std::string extended = extendedPacketOf(after);
    // A toolkit may write the same tree in another valid form. The attribute spelling must survive
    // the write, since the validator steps search for these literal prefixes.
    EXPECT_NE(extended.find("<Container:Item Item:Mime="), std::string::npos);
    EXPECT_EQ(extended.find("rdf:value"), std::string::npos);
  }
}

// The write keeps the items from what its own unpack found and from what it packed: it reads the
// photo once, and neither the original nor the JPEG it has just packed a second time.
TEST(DynamicDepthWrites, AWriteThatKeepsTheItemsUnpacksThePhotoOnce) {
  const Export r = exportOfAGDepthPhoto();
  ASSERT_FALSE(r.items.empty());
  const Bytes& items = r.items;
  Bytes picture = testsupport::makeJpeg(96, 64, 30);
  StereoBuffer none;
  StereoBuffer image = testsupport::view(picture);
  const std::pair<const char*, StereoBuffer*> writes[] = {{"refocus keeping the picture", &none},
                                                          {"refocus with a new picture", &image}};
  for (const auto& w : writes) {
    SCOPED_TRACE(w.first);
    testsupport::TempDir dir;
    const std::string path = dir.file("dd.jpg");
    testsupport::writeFile(path, r.bytes);
    std::mutex mutex;
    size_t unpacks = 0;
    parallaxor::platform::setTraceRecorder([&](uint64_t, const std::string& name, bool begin) {
      std::lock_guard<std::mutex> lock(mutex);
      // Each section is reported when it begins and when it ends. Counting the beginnings alone
      // makes one unpack count as one, and the lock keeps the count right if events arrive from
      // more than one thread.
      if (begin && name == ">>>>PackerManager-unpack") ++unpacks;
    });
    {
      android::sp<Parallaxor> px = new Parallaxor();
      StereoConfigInfo info;
      info.dofLevel = 3;
      px->writeRefocusImage(path, info, *w.second);
    }
    // The recorder refers to the mutex and the counter of this round, so it must be taken off
    // before they go out of scope.
    parallaxor::platform::setTraceRecorder(nullptr);
    const Bytes after = testsupport::readFile(path);
    ASSERT_NE(after, r.bytes);
    size_t end = 0;
    ASSERT_TRUE(dd::findPrimaryEnd(after.data(), after.size(), end));
    EXPECT_EQ(Bytes(after.begin() + static_cast<long>(end), after.end()), items);
    EXPECT_EQ(unpacks, 1u);
  }
}

TEST(DynamicDepthWrites, ANewPictureKeepsTheItemsAndTheBytesBehindTheLastOne) {
  Bytes clear;
  Bytes source = gdepthPhoto("RangeInverse", 0.5, 8, ramp(24, 16), 24, 16, clear);
  ConversionResult r = exportDynamicDepth(testsupport::view(source), DynamicDepthOptions());
  ASSERT_TRUE(r.ok) << r.error;
  const dd::Container before = containerOf(r.bytes);
  ASSERT_TRUE(before.valid());
  // Another writer's few bytes behind the last item.
  Bytes photo = r.bytes;
  const Bytes extra = testsupport::pattern(17, 40);
  photo.insert(photo.end(), extra.begin(), extra.end());
  // Everything behind the primary image: the items and the 17 extra bytes, which the directory
  // does not list. The write has to carry this over as one piece.
  const Bytes trailer(photo.begin() + static_cast<long>(before.primaryEnd), photo.end());

  testsupport::TempDir dir;
  const std::string path = dir.file("dd.jpg");
  testsupport::writeFile(path, photo);
  Bytes picture = testsupport::makeJpeg(96, 64, 30);
  {
    android::sp<Parallaxor> px = new Parallaxor();
    StereoConfigInfo info;
    info.dofLevel = 2;
    StereoBuffer image = testsupport::view(picture);
    px->writeRefocusImage(path, info, image);
  }
  const Bytes after = testsupport::readFile(path);
  size_t end = 0;
  ASSERT_TRUE(dd::findPrimaryEnd(after.data(), after.size(), end));
  ASSERT_NE(after, photo);
  EXPECT_EQ(Bytes(after.begin() + static_cast<long>(end), after.end()), trailer);
}

TEST(DynamicDepthExport, LegacyPropertiesAndPrivateStoresStayUnlessDropped) {
  Bytes clear;
  Bytes source = gdepthPhoto("RangeInverse", 0.5, 8, ramp(24, 16), 24, 16, clear);
  testsupport::TempDir dir;
  const std::string path = dir.file("ours.jpg");
  testsupport::writeFile(path, source);
  {
    android::sp<Parallaxor> px = new Parallaxor();
    StereoDepthInfo depth;
    depth.touchCoordXLast = 42;
    Bytes raw = testsupport::pattern(96, 1);
    depth.depthBuffer = testsupport::view(raw);
    px->writeStereoDepthInfo(path, depth);
  }
  // Read again because the write above added what this test is about: a touch property in the
  // standard packet and a depth buffer in APP15 segments. The assertion below makes sure there is
  // something to drop.
  source = testsupport::readFile(path);
  ASSERT_FALSE(facadetest::app15PayloadsOf(source).empty());

  const char* const NS_GDEPTH = "http://ns.google.com/photos/1.0/depthmap/";
  // All four combinations are run, so that each switch is seen to act on its own data only. The
  // focal distance belongs to neither group and has to stay in each of them.
  for (bool legacy : {true, false}) {
    for (bool keepPrivate : {true, false}) {
      SCOPED_TRACE(std::string(legacy ? "legacy" : "no legacy") +
                   (keepPrivate ? ", private" : ", no private"));
      DynamicDepthOptions options;
      options.keepLegacy = legacy;
      options.keepPrivate = keepPrivate;
      ConversionResult r = exportDynamicDepth(testsupport::view(source), options);
      ASSERT_TRUE(r.ok) << r.error;
      ASSERT_TRUE(containerOf(r.bytes).valid());
      const std::string standard = standardPacketOf(r.bytes);
      const std::string extended = extendedPacketOf(r.bytes);
      std::string value;
      EXPECT_EQ(facadetest::readProperty(standard, NS_GDEPTH, "Format", &value), legacy);
      EXPECT_EQ(facadetest::readProperty(extended, NS_GDEPTH, "Data", &value), legacy);
      EXPECT_EQ(
          facadetest::readProperty(standard, PARALLAXOR_REFOCUS_NS, "TouchCoordXLast", &value),
          keepPrivate);
      // Both sides are negated on purpose: no APP15 segments are left exactly when the private
      // stores are not kept.
      EXPECT_EQ(facadetest::app15PayloadsOf(r.bytes).empty(), !keepPrivate);
      EXPECT_TRUE(facadetest::readProperty(standard, "http://ns.google.com/photos/1.0/focus/",
                                           "FocalDistance", &value));
    }
  }
}

namespace {

bool mentioned(const std::vector<std::string>& notes, const std::string& part) {
  for (const std::string& note : notes) {
    if (note.find(part) != std::string::npos) return true;
  }
  return false;
}

// The bytes of MPF image i (from 1) of a file, as a reader finds them through its MP Entry.
Bytes mpfImage(const Bytes& file, size_t i) {
  const ByteSpan bytes{file.data(), file.size()};
  const auto segment = mpf::findMpfSegment(bytes);
  // A missing or unreadable index, an entry that is not there or a range outside the file gives
  // empty bytes. A comparison with the expected image then fails as a normal expectation.
  if (!segment) return Bytes();
  const auto index =
      mpf::parseMpf(ByteSpan{file.data() + segment->payloadOffset, segment->payloadSize});
  if (!index.isOk() || i >= index->entries.size()) return Bytes();
  const uint64_t at = mpf::imageStart(*segment, index.value(), i);
  const uint64_t size = index->entries[i].size;
  // The start is checked first, so the subtraction can not go below zero, and the size is compared
  // with the remainder to avoid a sum that could wrap.
  if (at > file.size() || size > file.size() - at) return Bytes();
  return Bytes(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + size));
}

}  // namespace

// A camera photo with an MPF image and a Motion Photo video, made a depth photo by the capture,
// exported both ways: the video and the image come along, every pointer to them still true.
TEST(DynamicDepthExport, AMotionPhotoVideoAndMpfImagesStayBehindTheItemsWithTheirPointersTrue) {
  const testsupport::TrailerPhoto camera = testsupport::cameraPhotoWithTrailer(
      testsupport::makeJpeg(96, 64, 9), {testsupport::makeJpeg(32, 24, 5)},
      testsupport::fakeMp4(4000, 3));
  Bytes clear;
  Bytes source = gdepthPhoto("RangeInverse", 0.5, 8, ramp(24, 16), 24, 16, clear, camera.bytes);
  // The capture itself must already have kept video and image reachable. Otherwise a fault found
  // below could not be laid to the export.
  ASSERT_EQ(testsupport::joined(testsupport::trailerFaults(source, camera)), "");
  for (const auto profile :
       {DynamicDepthOptions::Profile::Android, DynamicDepthOptions::Profile::Lossless}) {
    SCOPED_TRACE(profile == DynamicDepthOptions::Profile::Android ? "android" : "lossless");
    DynamicDepthOptions options;
    options.profile = profile;
    ConversionResult r = exportDynamicDepth(testsupport::view(source), options);
    ASSERT_TRUE(r.ok) << r.error;
    const dd::Container c = containerOf(r.bytes);
    ASSERT_TRUE(c.valid()) << errorsOf(c);
    // The order in the file is primary image, items, then the camera's trailer. The items start
    // right at the end of the primary and stop where the trailer begins, so the video still ends
    // the file, as pointers counted back from the end require.
    EXPECT_EQ(c.items[1].offset, c.primaryEnd);
    EXPECT_EQ(c.itemsEnd(), r.bytes.size() - camera.trailer.size());
    EXPECT_EQ(Bytes(r.bytes.end() - static_cast<long>(camera.trailer.size()), r.bytes.end()),
              camera.trailer);
    const motion::MotionPhoto m = motion::readMotionPhoto(testsupport::view(r.bytes));
    ASSERT_TRUE(m.valid());
    EXPECT_EQ(Bytes(r.bytes.begin() + static_cast<long>(m.videoOffset), r.bytes.end()),
              camera.video);
    EXPECT_EQ(mpfImage(r.bytes, 1), camera.mpImages[0]);
    EXPECT_TRUE(mentioned(r.notes, "Motion Photo video (4000 bytes) stays last")) << r.notes[0];
    EXPECT_TRUE(mentioned(r.notes, "1 MPF image(s) stay behind the items"));

    ConversionResult back = exportGDepth(testsupport::view(r.bytes), true);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(testsupport::joined(testsupport::trailerFaults(back.bytes, camera)), "");
    EXPECT_FALSE(containerOf(back.bytes).found);
  }
}

// Pointers that lead nowhere in the source are not carried into the export.
TEST(DynamicDepthExport, MotionPhotoPointersThatDoNotHoldAreDroppedAndSaid) {
  const Bytes video = testsupport::fakeMp4(4000, 3);
  testsupport::TrailerPhoto camera =
      testsupport::cameraPhotoWithTrailer(testsupport::makeJpeg(96, 64, 9), {}, video);
  // The offset one byte short of the video's start.
  const std::string from = "MicroVideoOffset=\"4000\"";
  const std::string to = "MicroVideoOffset=\"3999\"";
  // Both texts have the same length, so the digits are changed in place: no byte moves and the
  // segment's length field stays right. Only the pointer is wrong.
  auto at = std::search(camera.bytes.begin(), camera.bytes.end(), from.begin(), from.end());
  ASSERT_NE(at, camera.bytes.end());
  std::copy(to.begin(), to.end(), at);
  Bytes clear;
  Bytes source = gdepthPhoto("RangeInverse", 0.5, 8, ramp(24, 16), 24, 16, clear, camera.bytes);
  ConversionResult r = exportDynamicDepth(testsupport::view(source), DynamicDepthOptions());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(mentioned(r.notes, "GCamera properties and container directory are dropped"));
  EXPECT_FALSE(motion::readMotionPhoto(testsupport::view(r.bytes)).declared);
  // The whole file is searched as text and not just the packets, so a leftover in any segment
  // would be found.
  const std::string text(r.bytes.begin(), r.bytes.end());
  EXPECT_EQ(text.find("MicroVideo"), std::string::npos);
  EXPECT_TRUE(containerOf(r.bytes).valid());
}

// The newer Motion Photo form lists the video in the older container's directory, counted back
// from the end: it still holds after both exports.
TEST(DynamicDepthExport, TheNewerMotionPhotoDirectoryStillHoldsAfterBothExports) {
  const Bytes video = testsupport::fakeMp4(3000, 6);
  const std::string packet =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" "
      "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
      "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" "
      "GCamera:MotionPhoto=\"1\" GCamera:MotionPhotoVersion=\"1\"><Container:Directory><rdf:Seq>"
      "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"image/jpeg\" "
      "Item:Semantic=\"Primary\" Item:Length=\"0\"/></rdf:li><rdf:li "
      "rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"video/mp4\" "
      "Item:Semantic=\"MotionPhoto\" Item:Length=\"" +
      std::to_string(video.size()) +
      "\"/></rdf:li></rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>";
  Bytes camera = testsupport::insertAfterSoi(
      testsupport::makeJpeg(96, 64, 9),
      {testsupport::exifSegment(), testsupport::standardXmpSegment(packet)});
  // The packet counts on the video being the last thing in the file, with exactly the length it
  // states.
  camera.insert(camera.end(), video.begin(), video.end());
  Bytes clear;
  Bytes source = gdepthPhoto("RangeInverse", 0.5, 8, ramp(24, 16), 24, 16, clear, camera);
  ASSERT_TRUE(motion::readMotionPhoto(testsupport::view(source)).valid());
  ConversionResult r = exportDynamicDepth(testsupport::view(source), DynamicDepthOptions());
  ASSERT_TRUE(r.ok) << r.error;
  ConversionResult back = exportGDepth(testsupport::view(r.bytes), true);
  ASSERT_TRUE(back.ok) << back.error;
  for (Bytes* out : {&r.bytes, &back.bytes}) {
    const motion::MotionPhoto m = motion::readMotionPhoto(testsupport::view(*out));
    ASSERT_TRUE(m.valid());
    // Still the primary and the video alone: the depth items are listed in the Dynamic Depth
    // directory and must not turn up in this older one.
    ASSERT_EQ(m.directory.size(), 2u);
    EXPECT_EQ(Bytes(out->begin() + static_cast<long>(m.videoOffset), out->end()), video);
  }
  EXPECT_TRUE(containerOf(r.bytes).valid());
}

// A strip takes the container's items and nothing else: another writer's bytes in front of
// them or behind them stay behind the picture.
TEST(DynamicDepthStrip, UnlistedBytesOnEitherSideOfTheItemsStay) {
  HandMade m;
  const Bytes items = cat({m.depth, m.original});
  const Bytes other = testsupport::pattern(9, 41);
  for (bool inFront : {true, false}) {
    SCOPED_TRACE(inFront ? "in front of the items" : "behind the items");
    Bytes file = m.photo(m.entries(), inFront ? cat({other, items}) : cat({items, other}));
    // Unlisted bytes on one side still leave a valid container, so the strip knows which bytes are
    // items.
    ASSERT_TRUE(containerOf(file).valid());
    android::sp<Parallaxor> px = new Parallaxor();  // frees the pool's buffers
    const Result<StereoRemoved> r =
        StereoDataRemover::remove(testsupport::view(file), StereoRemoval::everything());
    ASSERT_TRUE(r.isOk()) << r.status().message();
    const Bytes out = testsupport::copyOf(r->photo);
    size_t end = 0;
    ASSERT_TRUE(dd::findPrimaryEnd(out.data(), out.size(), end));
    // What remains behind the picture must be exactly the 9 foreign bytes, with nothing of the
    // items in front of them or after them.
    EXPECT_EQ(Bytes(out.begin() + static_cast<long>(end), out.end()), other);
  }
}

// A record write that passes a Dynamic Depth photo's extended packet through the toolkit keeps
// the Device tree as written; its MPF segment (an export keeps a camera's) stays too, repointed.
TEST(DynamicDepthWrites, AWriteOfTheExtendedPacketOnAnExportKeepsItsMpfImage) {
  const testsupport::TrailerPhoto camera = testsupport::cameraPhotoWithTrailer(
      testsupport::makeJpeg(96, 64, 9), {testsupport::makeJpeg(32, 24, 5)}, Bytes());
  Bytes clear;
  Bytes source = gdepthPhoto("RangeInverse", 0.5, 8, ramp(24, 16), 24, 16, clear, camera.bytes);
  ConversionResult r = exportDynamicDepth(testsupport::view(source), DynamicDepthOptions());
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(mpfImage(r.bytes, 1), camera.mpImages[0]);
  testsupport::TempDir dir;
  const std::string path = dir.file("dd.jpg");
  testsupport::writeFile(path, r.bytes);
  {
    android::sp<Parallaxor> px = new Parallaxor();
    StereoDepthInfo info;
    info.touchCoordXLast = 11;
    Bytes map = testsupport::pngSigned(64, 3);  // into the extended packet, as GDepth Data
    info.depthMap = testsupport::view(map);
    px->writeStereoDepthInfo(path, info);
  }
  Bytes after = testsupport::readFile(path);
  ASSERT_NE(after, r.bytes);
  EXPECT_TRUE(containerOf(after).valid());
  // The packet grows with the new map and pushes everything behind it further back. With the old
  // offset the entry would lead to other bytes, so finding the same image shows that the pointer
  // was moved along.
  EXPECT_EQ(mpfImage(after, 1), camera.mpImages[0]);
}

// The export lays its file out from views: the primary image is the photo's own bytes unless an
// MPF segment has to go, and then only the bytes around that segment are copied.
TEST(DynamicDepthWrite, APrimaryImageIsViewedInPlaceAndCopiedOnlyAroundTheMpfSegmentItDrops) {
  Bytes plain = testsupport::makeJpeg(64, 48, 1);
  testsupport::TrailerPhoto mpo =
      testsupport::cameraPhotoWithTrailer(plain, {testsupport::makeJpeg(32, 24, 7)}, Bytes());
  // The end of the primary image, got by taking the trailer's length from the file's. The view has
  // to stop here and must not run on into the second image.
  const size_t mpoEnd = mpo.bytes.size() - mpo.trailer.size();
  const std::optional<stereo::mpf::MpfSegment> segment =
      stereo::mpf::findMpfSegment(stereo::ByteSpan{mpo.bytes.data(), mpo.bytes.size()});
  ASSERT_TRUE(segment.has_value());
  // Counted from the start of the segment to the end of its payload, so the marker and length
  // bytes in front of the payload are included. That is what the copy must be shorter by.
  const size_t segmentSize = segment->payloadOffset + segment->payloadSize - segment->offset;

  struct Case {
    const char* name;
    // A reference and not a copy: whether the result was viewed in place is decided by comparing
    // its address with that of this very buffer.
    Bytes& photo;
    bool keepMpf;
    bool viewed;
    size_t size;
  };
  Case cases[] = {
      {"no MPF", plain, false, true, plain.size()},
      {"MPF kept for repointing", mpo.bytes, true, true, mpoEnd},
      {"MPF dropped", mpo.bytes, false, false, mpoEnd - segmentSize},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The output may point into this vector, so it must live as long as the output is used. It has
    // to stay empty when the photo's own bytes are used.
    Bytes scratch;
    StereoBuffer out;
    ASSERT_TRUE(dd::primaryImage(testsupport::view(c.photo), scratch, out, c.keepMpf));
    EXPECT_EQ(out.size, c.size);
    EXPECT_EQ(out.data == c.photo.data(), c.viewed);
    if (c.viewed) {
      EXPECT_TRUE(scratch.empty());
      continue;
    }
    EXPECT_EQ(out.data, scratch.data());
    EXPECT_FALSE(stereo::mpf::findMpfSegment(stereo::ByteSpan{out.data, out.size}).has_value());
    // Everything but the segment, in order: what stood before it and what followed it.
    EXPECT_TRUE(std::equal(out.data, out.data + segment->offset, c.photo.begin()));
    // The second half of the output starts where the segment stood and must match the photo from
    // just behind the segment. Together with the size checked above, this accounts for each byte
    // of the copy.
    EXPECT_TRUE(std::equal(out.data + segment->offset, out.data + out.size,
                           c.photo.begin() + static_cast<long>(segment->offset + segmentSize)));
  }
}
