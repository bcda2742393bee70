// Our depth photos as exifr and exifreader see them: the buffer properties (GDepth "Data",
// GImage "Data", refocus "LDC") decode there to the same bytes that ExifTool extracts, for every
// photo kind of the suite. Reader quirks that are not ours are written down in docs/interop.md
// and checked here as they are, not worked around.
#include "NodeReaders.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ForeignPhotos.h"
#include "InteropSupport.h"
#include "OurPhotos.h"

using namespace interop;

namespace {

// A buffer property: exifr's key, exifreader's key, ExifTool's key.
struct BufferKey {
  const char* exifr;
  const char* exifreader;
  const char* exiftool;
};
const BufferKey kBuffers[] = {
    {"GDepth:Data", "Data", "XMP-GDepth:DepthImage"},
    {"GImage:Data", "Data", "XMP-GImage:ImageData"},
    {"QavRefocus:LDC", "LDC", "XMP-QavRefocus:LDC"},
};

std::string described(const std::string* value) {
  return value == nullptr ? "absent" : std::to_string(value->size()) + " bytes";
}

// Every buffer that ExifTool extracts, exifr gives byte for byte, and nothing else. exifreader
// keys by local name: its one "Data" is one of ExifTool's two (GDepth's and GImage's collide),
// its "LDC" is ExifTool's.
void expectSameBuffersAsExifTool(const std::string& path) {
  std::string why;
  bool skip = false;
  if (!nodeReadersReady(&why, &skip)) {
    if (skip) GTEST_SKIP() << why;
    FAIL() << why;
  }
  const ExifToolReport exiftool = exiftoolRead(path);
  ASSERT_TRUE(exiftool.parsed) << exiftool.raw;
  const NodeReadersReport node = nodeReadersRead(path);
  ASSERT_TRUE(node.ran) << node.failure;
  EXPECT_EQ(node.exifr.error, "") << "exifr " << node.exifr.version;
  EXPECT_EQ(node.exifreader.error, "") << "exifreader " << node.exifreader.version;

  std::vector<const std::string*> exiftoolData;
  for (const BufferKey& key : kBuffers) {
    const std::string* expected = exiftool.find(key.exiftool);
    const std::string* exifr = node.exifr.find(key.exifr);
    EXPECT_EQ(described(exifr), described(expected)) << key.exifr << " in exifr";
    if (expected != nullptr && exifr != nullptr) {
      EXPECT_TRUE(*exifr == *expected) << key.exifr << ": exifr decodes other bytes than ExifTool";
    }
    if (std::string(key.exifreader) == "Data") {
      if (expected != nullptr) exiftoolData.push_back(expected);
      continue;
    }
    const std::string* exifreader = node.exifreader.find(key.exifreader);
    EXPECT_EQ(described(exifreader), described(expected)) << key.exifreader << " in exifreader";
    if (expected != nullptr && exifreader != nullptr) {
      EXPECT_TRUE(*exifreader == *expected) << key.exifreader << ": exifreader decodes other bytes";
    }
  }
  const std::string* data = node.exifreader.find("Data");
  EXPECT_EQ(data != nullptr, !exiftoolData.empty()) << "exifreader's Data";
  std::string which = "none";
  if (data != nullptr) {
    which = "neither";
    for (const BufferKey& key : kBuffers) {
      const std::string* e = exiftool.find(key.exiftool);
      if (std::string(key.exifreader) == "Data" && e != nullptr && *e == *data) which = key.exifr;
    }
    EXPECT_NE(which, "neither") << "exifreader's Data (" << data->size()
                                << " bytes) is neither GDepth's nor GImage's Data";
  }
  // For the table in docs/interop.md.
  std::cout << "[  READERS ] buffers:";
  for (const BufferKey& key : kBuffers) {
    if (exiftool.find(key.exiftool) != nullptr) std::cout << " " << key.exifr;
  }
  std::cout << "; exifreader's Data is " << which << "\n";
}

class OurPhotoReadByNodeReaders : public ::testing::TestWithParam<PhotoCase> {};

std::string caseName(const ::testing::TestParamInfo<PhotoCase>& info) { return info.param.name; }

}  // namespace

TEST_P(OurPhotoReadByNodeReaders, ExifrAndExifreaderDecodeTheBuffersAsExifToolDoes) {
  if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const OurPhoto photo = makeOurPhoto(GetParam());
  ASSERT_FALSE(photo.bytes.empty()) << "the photo could not be made";
  expectSameBuffersAsExifTool(photo.path);
}

INSTANTIATE_TEST_SUITE_P(Interop, OurPhotoReadByNodeReaders, ::testing::ValuesIn(photoCases()),
                         caseName);

// ExifTool's own photos, as ExifTool wrote them: buffers large enough for its extended packet,
// and small ones that it keeps in the standard packet.
TEST(NodeReaders, ExifToolsPhotosReadTheSameInExifrAndExifreader) {
  if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  for (const ForeignValues& values : {largeForeignValues(), smallForeignValues()}) {
    SCOPED_TRACE(values.imageData.size());
    const std::unique_ptr<ForeignPhoto> photo = writtenByExifTool(values);
    ASSERT_EQ(photo->error, "");
    expectSameBuffersAsExifTool(photo->path);
  }
}

// Re-serialising the base64 that ExifTool wrapped at 60 columns used to turn the line breaks
// into "&#xA;" entities, which exifr does not decode (it takes two extra characters per line);
// every base64 value is now written as one plain line.
TEST(NodeReaders, OurRewriteOfExifToolsPhotoReadsTheSameInExifr) {
  if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const std::unique_ptr<ForeignPhoto> photo = writtenByExifTool(largeForeignValues());
  ASSERT_EQ(photo->error, "");
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  std::unique_ptr<stereo::StereoDepthInfo> depth(px->readStereoDepthInfo(photo->path));
  ASSERT_NE(depth, nullptr);
  depth->touchCoordXLast = 5;
  depth->depthMap = stereo::StereoBuffer();
  px->writeStereoDepthInfo(photo->path, *depth);
  expectSameBuffersAsExifTool(photo->path);
}
