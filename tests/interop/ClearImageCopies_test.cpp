// A photo keeps one clear image where it had one: a refocus that changes a setting leaves it
// where it is, and a new clear image is what ExifTool extracts afterwards. Both for our GDepth
// capture (GImage "Data" in our extended packet) and for a photo whose XMP ExifTool wrote.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ForeignPhotos.h"
#include "InteropSupport.h"

using namespace interop;

namespace {

std::string extracted(const std::string& tag, const std::string& path) {
  return run({"exiftool", "-b", "-" + tag, "--", path}).out;
}

// Counts APP15 segments whose payload has the CLRIMAG tag at bytes 4 to 10. The size test comes
// first, because building the string reads up to byte 11.
size_t clearImageSections(const Bytes& jpeg) {
  size_t n = 0;
  for (const RawSegment& s : segmentsOf(jpeg)) {
    const Bytes p = s.payload();
    if (s.marker == 0xFFEF && p.size() >= 11 &&
        std::string(p.begin() + 4, p.begin() + 11) == "CLRIMAG") {
      ++n;
    }
  }
  return n;
}

struct Photo {
  std::string name;
  Bytes bytes;
  Bytes clearImage;
};

// The second photo is added only if ExifTool wrote it without error; otherwise the test runs on
// our capture alone.
std::vector<Photo> photos() {
  std::vector<Photo> out;
  CaptureInputs in;
  out.push_back({"our GDepth capture", capture(in, true), in.clearImage});
  const ForeignValues values = largeForeignValues();
  std::unique_ptr<ForeignPhoto> foreign = writtenByExifTool(values);
  if (foreign != nullptr && foreign->error.empty()) {
    out.push_back({"ExifTool's photo", foreign->bytes, values.imageData});
  }
  return out;
}

TEST(ClearImageCopies, ASettingChangeKeepsTheOneCopyAndANewImageIsWhatExifToolSees) {
  if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  for (const Photo& p : photos()) {
    SCOPED_TRACE(p.name);
    ASSERT_FALSE(p.bytes.empty());
    testsupport::TempDir dir;
    const std::string path = dir.file("IMG_clear.jpg");
    testsupport::writeFile(path, p.bytes);
    // Confirms the starting point, so the later comparisons show what the rewrites did.
    ASSERT_EQ(stringOf(p.clearImage), extracted("XMP-GImage:ImageData", path));

    std::unique_ptr<stereo::StereoConfigInfo> config(px->readStereoConfigInfo(path));
    ASSERT_NE(config, nullptr);
    config->dofLevel = 2;
    // Left empty for both writes, so they bring no new refocused picture.
    stereo::StereoBuffer noPicture;
    px->writeRefocusImage(path, *config, noPicture);
    const Bytes afterSetting = testsupport::readFile(path);
    EXPECT_EQ(clearImageSections(afterSetting), 0u) << "a second copy in APP15";
    // The photo may grow by less than half a clear image, which catches a second copy wherever it
    // is stored, not just in APP15.
    EXPECT_LT(afterSetting.size(), p.bytes.size() + p.clearImage.size() / 2);
    EXPECT_EQ(stringOf(p.clearImage), extracted("XMP-GImage:ImageData", path));

    Bytes newImage = testsupport::makeJpeg(96, 64, 77);
    // Read again because the first write changed the file.
    std::unique_ptr<stereo::StereoConfigInfo> again(px->readStereoConfigInfo(path));
    ASSERT_NE(again, nullptr);
    // Only a view, so newImage has to stay alive until the write is done.
    again->clearImage = testsupport::view(newImage);
    px->writeRefocusImage(path, *again, noPicture);
    EXPECT_EQ(clearImageSections(testsupport::readFile(path)), 0u);
    EXPECT_EQ(stringOf(newImage), extracted("XMP-GImage:ImageData", path));
    // The library's own reader must return the same new image as ExifTool.
    std::unique_ptr<stereo::GoogleStereoInfo> google(px->readGoogleStereoInfo(path));
    ASSERT_NE(google, nullptr);
    EXPECT_EQ(testsupport::copyOf(google->clearImage), newImage);
  }
}

}  // namespace
