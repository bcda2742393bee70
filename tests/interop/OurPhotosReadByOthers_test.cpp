// Our depth photos as independent readers see them: ExifTool (validation, every property we
// wrote, the joined extended packet, the two binary "Data" properties), Exiv2 (the standard
// packet) and libjpeg-turbo (the picture). One reader process per photo.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "InteropSupport.h"
#include "OurPhotos.h"
#include "bytes/Base64.h"

using namespace interop;

namespace {

std::string decodedBase64(const std::string& text) {
  std::vector<uint8_t> bytes;
  if (!stereo::Base64::decode(text.data(), text.size(), &bytes)) return "<not base64>";
  return std::string(bytes.begin(), bytes.end());
}

bool isBinary(const XmpLeaf& leaf) {
  return leaf.flatName == "Data" && (leaf.ns == kGDepthNs || leaf.ns == kGImageNs);
}

class OurPhotoReadByOthers : public ::testing::TestWithParam<PhotoCase> {
 protected:
  void SetUp() override {
    photo = makeOurPhoto(GetParam());
    ASSERT_FALSE(photo.bytes.empty()) << "the photo could not be made";
  }

  // The properties of the file: the standard packet, and the extended packet joined as the
  // standard packet names it.
  std::vector<XmpLeaf> standardLeaves() const { return leavesOf(standardPacketOf(photo.bytes)); }
  std::vector<XmpLeaf> extendedLeaves() const {
    const std::string guid = hasExtendedXmpOf(photo.bytes);
    return guid.empty() ? std::vector<XmpLeaf>()
                        : leavesOf(extendedPacketOf(photo.bytes, guid));
  }

  OurPhoto photo;
};

std::string caseName(const ::testing::TestParamInfo<PhotoCase>& info) { return info.param.name; }

}  // namespace

TEST_P(OurPhotoReadByOthers, ExifToolValidatesAndReadsEveryPropertyWeWrote) {
  if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const ExifToolReport report = exiftoolRead(photo.path);
  ASSERT_TRUE(report.parsed) << report.raw;

  EXPECT_TRUE(report.errors.empty()) << report.warningText();
  const std::string* validate = report.find("ExifTool:Validate");
  ASSERT_NE(validate, nullptr);
  EXPECT_EQ(validate->substr(0, 2), "0 ") << "errors counted by the validator: " << *validate;
  std::map<std::string, int> explained;
  for (const std::string& warning : report.warnings) {
    EXPECT_TRUE(isExplainedExifToolWarning(warning))
        << "warning not explained in docs/interop.md: " << warning;
    ++explained[warning];
  }
  // The warnings every photo of the format gets (docs/interop.md says why), for the log.
  for (const auto& w : explained) {
    std::cout << "[ EXPLAINED] ExifTool: " << w.first << " (x" << w.second << ")\n";
  }

  const std::vector<XmpLeaf> standard = standardLeaves();
  const std::vector<XmpLeaf> extended = extendedLeaves();
  ASSERT_FALSE(standard.empty());
  const std::string guid = hasExtendedXmpOf(photo.bytes);
  EXPECT_EQ(guid.empty(), extendedChunksOf(photo.bytes).empty())
      << "chunks and HasExtendedXMP come together";
  if (!guid.empty()) {
    EXPECT_FALSE(extended.empty()) << "the chunks that HasExtendedXMP names do not parse";
  }

  std::vector<XmpLeaf> all = standard;
  all.insert(all.end(), extended.begin(), extended.end());
  for (const XmpLeaf& leaf : all) {
    const std::string key = exiftoolKeyOf(leaf);
    const std::string* value = report.find(key);
    if (value == nullptr) {
      ADD_FAILURE() << "ExifTool does not show " << leaf.path << " as " << key;
      continue;
    }
    if (isBinary(leaf)) {
      EXPECT_FALSE(value->empty()) << key;
      EXPECT_TRUE(*value == decodedBase64(leaf.value)) << key << " differs from what we wrote";
    } else {
      EXPECT_EQ(*value, leaf.value) << key;
    }
  }

  // What the case stored must be there, byte for byte, under ExifTool's own names.
  if (!photo.depthImage.empty()) {
    const std::string* depth = report.find("XMP-GDepth:DepthImage");
    ASSERT_NE(depth, nullptr) << "no GDepth DepthImage";
    EXPECT_TRUE(*depth == stringOf(photo.depthImage));
  }
  if (!photo.imageData.empty()) {
    const std::string* image = report.find("XMP-GImage:ImageData");
    ASSERT_NE(image, nullptr) << "no GImage ImageData";
    EXPECT_TRUE(*image == stringOf(photo.imageData));
  }
}

TEST_P(OurPhotoReadByOthers, Exiv2ListsEveryPropertyOfTheStandardPacket) {
  if (!haveProgram("exiv2")) GTEST_SKIP() << "exiv2 is not installed";
  const Exiv2Report report = exiv2Read(photo.path);
  EXPECT_EQ(report.exitCode, 0) << report.err;
  EXPECT_EQ(report.err, "") << "exiv2 warned";
  const std::vector<XmpLeaf> standard = standardLeaves();
  ASSERT_FALSE(standard.empty());
  for (const XmpLeaf& leaf : standard) {
    const std::string key = exiv2KeyOf(leaf);
    const auto it = report.properties.find(key);
    if (it == report.properties.end()) {
      ADD_FAILURE() << "exiv2 does not list " << key;
      continue;
    }
    EXPECT_EQ(it->second, leaf.value) << key;
  }
  // exiv2 -pX prints the raw packet: the standard one, or, when the file has extended chunks,
  // the extended packet it joins from them (exiv2 0.27 parses only the standard one).
  const std::string guid = hasExtendedXmpOf(photo.bytes);
  const std::string raw =
      guid.empty() ? standardPacketOf(photo.bytes) : extendedPacketOf(photo.bytes, guid);
  EXPECT_EQ(report.packet.compare(0, raw.size(), raw), 0)
      << "exiv2 -pX shows another packet: " << report.packet.substr(0, 200);
}

TEST_P(OurPhotoReadByOthers, LibjpegTurboDecodesThePictureUnchanged) {
  int w = 0, h = 0, ew = 0, eh = 0;
  const Bytes pixels = testsupport::decodeJpeg(photo.bytes, &w, &h);
  const Bytes expected = testsupport::decodeJpeg(photo.picture, &ew, &eh);
  ASSERT_FALSE(expected.empty());
  ASSERT_FALSE(pixels.empty()) << "libjpeg-turbo can not decode the photo";
  EXPECT_EQ(w, ew);
  EXPECT_EQ(h, eh);
  EXPECT_TRUE(pixels == expected) << "the photo does not decode to the expected picture";
}

INSTANTIATE_TEST_SUITE_P(Interop, OurPhotoReadByOthers, ::testing::ValuesIn(photoCases()),
                         caseName);
