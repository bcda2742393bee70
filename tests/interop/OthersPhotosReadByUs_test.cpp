// Photos whose XMP ExifTool wrote, read through the facade: ExifTool's packet wrapper and
// padding, one rdf:Description per namespace, the MD5 GUID of its extended packet and base64 in
// lines of 60 characters must all read, and every value and buffer it wrote must come back.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ForeignPhotos.h"
#include "InteropSupport.h"
#include "packer/PackUtils.h"

using namespace interop;

namespace {

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A line of exactly n base64 characters inside the text.
bool hasBase64LineOf(const std::string& text, size_t n) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.size() == n && line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") == std::string::npos) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

stereo::StereoBuffer viewOf(const std::string& s) {
  return stereo::StereoBuffer{reinterpret_cast<uint8_t*>(const_cast<char*>(s.data())),
                              static_cast<uint32_t>(s.size())};
}

}  // namespace

TEST(OthersPhotosReadByUs, ExifToolsPacketLayoutIsWhatTheReadersMeet) {
  if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const ForeignValues values = largeForeignValues();
  const auto photo = writtenByExifTool(values);
  ASSERT_EQ(photo->error, "");

  const std::string standard = standardPacketOf(photo->bytes);
  EXPECT_EQ(standard.compare(0, 17, "<?xpacket begin='"), 0) << "no xpacket wrapper";
  EXPECT_NE(standard.find("<?xpacket end='w'?>"), std::string::npos);
  EXPECT_NE(standard.find(std::string(100, ' ')), std::string::npos) << "no padding";
  EXPECT_GE(count(standard, "<rdf:Description"), 5u) << "one description per namespace";

  const std::string guid = hasExtendedXmpOf(photo->bytes);
  ASSERT_EQ(guid.size(), 32u);
  const std::string extended = extendedPacketOf(photo->bytes, guid);
  ASSERT_FALSE(extended.empty());
  EXPECT_EQ(stereo::PackUtils::getMD5(viewOf(extended)), guid) << "GUID is the packet's MD5";
  EXPECT_GT(extendedChunksOf(photo->bytes).size(), 2u);
  for (const char* property : {"GDepth:Data", "GImage:Data", "QavRefocus:LDC"}) {
    EXPECT_NE(extended.find(std::string("<") + property + ">"), std::string::npos)
        << property << " is not in the extended packet";
    EXPECT_EQ(standard.find(std::string("<") + property + ">"), std::string::npos);
  }
  EXPECT_TRUE(hasBase64LineOf(extended, 60)) << "base64 in lines of 60 characters";
}

TEST(OthersPhotosReadByUs, EveryValueAndBufferExifToolWroteReadsBack) {
  if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const ForeignValues values = largeForeignValues();
  const auto photo = writtenByExifTool(values);
  ASSERT_EQ(photo->error, "");
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();

  std::unique_ptr<stereo::GoogleStereoInfo> google(px->readGoogleStereoInfo(photo->path));
  ASSERT_NE(google, nullptr);
  EXPECT_EQ(google->focusBlurAtInfinity, 0.0125);
  EXPECT_EQ(google->focusFocalDistance, 21.5);
  EXPECT_EQ(google->focusFocalPointX, 0.25);
  EXPECT_EQ(google->focusFocalPointY, 0.75);
  EXPECT_EQ(google->imageMime, "image/jpeg");
  EXPECT_EQ(google->depthFormat, "RangeInverse");
  EXPECT_EQ(google->depthNear, 12.5);
  EXPECT_EQ(google->depthFar, 98.25);
  EXPECT_EQ(google->depthMime, "image/png");
  EXPECT_TRUE(testsupport::copyOf(google->depthMap) == values.depthImage);
  EXPECT_TRUE(testsupport::copyOf(google->clearImage) == values.imageData);

  std::unique_ptr<stereo::StereoDepthInfo> depth(px->readStereoDepthInfo(photo->path));
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(std::vector<int>({depth->metaBufferWidth, depth->metaBufferHeight,
                              depth->touchCoordXLast, depth->touchCoordYLast,
                              depth->depthOfFieldLast, depth->depthBufferWidth,
                              depth->depthBufferHeight, depth->depthMapWidth,
                              depth->depthMapHeight}),
            std::vector<int>({240, 136, -12, 77, 6, 256, 192, 128, 96}));
  EXPECT_TRUE(testsupport::copyOf(depth->depthMap) == values.depthImage);
  EXPECT_TRUE(depth->depthBuffer.isEmpty());

  std::unique_ptr<stereo::StereoConfigInfo> config(px->readStereoConfigInfo(photo->path));
  ASSERT_NE(config, nullptr);
  const stereo::StereoConfigInfo& c = *config;
  EXPECT_EQ(std::vector<int>({c.jpsWidth, c.jpsHeight, c.maskWidth, c.maskHeight, c.posX, c.posY,
                              c.viewWidth, c.viewHeight, c.imageOrientation, c.depthOrientation,
                              c.mainCamPos, c.touchCoordX1st, c.touchCoordY1st, c.faceCount,
                              c.dofLevel, c.ldcWidth, c.ldcHeight, c.curDac, c.minDac, c.maxDac}),
            std::vector<int>({1920, 540, 480, 270, -7, 4, 4000, 3000, 180, 90, 1, 2001, 1499, 2,
                              12, 160, 120, 310, 100, 600}));
  EXPECT_TRUE(c.isFace);
  EXPECT_EQ(c.faceRatio, 0.375f);
  EXPECT_EQ(c.convOffset, -1.5f);
  ASSERT_NE(c.fdInfoArray, nullptr);
  ASSERT_EQ(c.fdInfoArray->size(), 3u);
  const stereo::FaceDetectionInfo& f0 = *(*c.fdInfoArray)[0];
  const stereo::FaceDetectionInfo& f1 = *(*c.fdInfoArray)[1];
  EXPECT_EQ(std::vector<int>({f0.faceLeft, f0.faceTop, f0.faceRight, f0.faceBottom, f0.faceRip}),
            std::vector<int>({100, 200, 300, 400, 0}));
  EXPECT_EQ(std::vector<int>({f1.faceLeft, f1.faceTop, f1.faceRight, f1.faceBottom, f1.faceRip}),
            std::vector<int>({2500, 900, 2800, 1250, 90}));
  ASSERT_NE(c.focusInfo, nullptr);
  EXPECT_EQ(std::vector<int>({c.focusInfo->focusLeft, c.focusInfo->focusTop,
                              c.focusInfo->focusRight, c.focusInfo->focusBottom,
                              c.focusInfo->focusType}),
            std::vector<int>({1800, 1300, 2201, 1700, 3}));
  EXPECT_TRUE(testsupport::copyOf(c.ldcBuffer) == values.ldc);
  EXPECT_TRUE(testsupport::copyOf(c.clearImage) == values.imageData);

  std::unique_ptr<stereo::SegmentMaskInfo> mask(px->readSegmentMaskInfo(photo->path));
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(std::vector<int>({mask->maskWidth, mask->maskHeight, mask->segmentX, mask->segmentY,
                              mask->segmentLeft, mask->segmentTop, mask->segmentRight,
                              mask->segmentBottom}),
            std::vector<int>({480, 270, 31, -2, 10, 12, 50, 40}));
}

// Known finding (docs/interop.md, "Buffers in the standard packet"): the readers take GDepth
// "Data", GImage "Data" and refocus "LDC" from the extended packet only, while ExifTool (as the
// XMP specification asks) writes extended XMP only when the standard packet would exceed 64 kB.
// Small buffers therefore stay in ExifTool's standard packet, where no reader of ours looks.
// This case pins the current behaviour; when it starts to fail, the finding is mended: update
// the document and turn the expectations around.
TEST(OthersPhotosReadByUs, KnownFindingSmallBuffersInTheStandardPacketAreNotRead) {
  if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  ForeignValues values;
  values.depthImage = depthPng(64, 48, 11, false);
  values.imageData = testsupport::makeJpeg(64, 48, 12, 50);
  values.ldc = pattern(600, 13);
  const auto photo = writtenByExifTool(values);
  ASSERT_EQ(photo->error, "");
  ASSERT_TRUE(extendedChunksOf(photo->bytes).empty()) << "everything fits the standard packet";
  const ExifToolReport report = exiftoolRead(photo->path);
  const std::string* depthImage = report.find("XMP-GDepth:DepthImage");
  ASSERT_NE(depthImage, nullptr);
  EXPECT_TRUE(*depthImage == stringOf(values.depthImage)) << "ExifTool reads its own value";

  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  std::unique_ptr<stereo::GoogleStereoInfo> google(px->readGoogleStereoInfo(photo->path));
  std::unique_ptr<stereo::StereoDepthInfo> depth(px->readStereoDepthInfo(photo->path));
  std::unique_ptr<stereo::StereoConfigInfo> config(px->readStereoConfigInfo(photo->path));
  ASSERT_TRUE(google != nullptr && depth != nullptr && config != nullptr);
  // The simple values read wherever they are.
  EXPECT_EQ(google->depthNear, 12.5);
  EXPECT_EQ(depth->touchCoordXLast, -12);
  EXPECT_EQ(config->dofLevel, 12);

  const bool missed = google->depthMap.isEmpty() && google->clearImage.isEmpty() &&
                      depth->depthMap.isEmpty() && config->ldcBuffer.isEmpty() &&
                      config->clearImage.isEmpty();
  EXPECT_TRUE(missed) << "the finding is mended: update docs/interop.md and this test";
  if (missed) {
    std::cout << "[ KNOWN    ] readGoogleStereoInfo, readStereoDepthInfo, readStereoConfigInfo: "
                 "no GDepth:Data, GImage:Data, QavRefocus:LDC from the standard packet "
                 "(ExifTool reads XMP-GDepth:DepthImage, "
              << depthImage->size() << " bytes)\n";
  }
}
