// What the camera (or a user with ExifTool) put into the camera JPEG survives the capture: XMP
// properties as well as Exif and IPTC, as ExifTool reads them from the new photo.
#include <gtest/gtest.h>

#include <string>

#include "InteropSupport.h"

using namespace interop;

namespace {

TEST(CaptureKeepsCameraMetadata, ExifToolSeesTheCamerasTitleRatingKeywordsAndArtist) {
  if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  for (bool gdepth : {false, true}) {
    SCOPED_TRACE(gdepth ? "GDepth on" : "GDepth off");
    testsupport::TempDir dir;
    const std::string plain = dir.file("camera-plain.jpg");
    const std::string tagged = dir.file("camera.jpg");
    CaptureInputs in;
    testsupport::writeFile(plain, in.camera);
    const ProcessResult written = exiftoolWrite(
        plain, tagged,
        {"-XMP-dc:Title=My title", "-XMP-xmp:Rating=4", "-IPTC:Keywords=kw", "-EXIF:Artist=Me"});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    in.camera = testsupport::readFile(tagged);

    const std::string photo = dir.file("IMG_tagged.jpg");
    const Bytes out = capture(in, gdepth);
    ASSERT_FALSE(out.empty());
    testsupport::writeFile(photo, out);

    const ExifToolReport report = exiftoolRead(photo);
    ASSERT_TRUE(report.parsed) << report.raw;
    const std::pair<const char*, const char*> expected[] = {
        {"XMP-dc:Title", "My title"}, {"XMP-xmp:Rating", "4"},         {"IPTC:Keywords", "kw"},
        {"IFD0:Artist", "Me"},        {"XMP-QavRefocus:DOF", nullptr},  // ours are there as well
    };
    for (const auto& [key, value] : expected) {
      const std::string* found = report.find(key);
      ASSERT_NE(found, nullptr) << key << " in " << report.raw;
      if (value != nullptr) {
        EXPECT_EQ(*found, value) << key;
      }
    }
  }
}

}  // namespace
