// Dynamic Depth exports read by ExifTool: of a capture with GDepth on (what the demo makes) and
// of a GDepth photo that ExifTool itself wrote. Its tags must sit in XMP-Device, its trailer must
// be exactly the appended items, and its validator must find nothing new.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "InteropSupport.h"
#include "facade/DynamicDepthExport.h"
#include "container/DynamicDepthRead.h"
#include "format/DynamicDepth.h"

namespace interop {

namespace {

// A photo to export, with the depth format its GDepth data declares; the lossless profile is
// expected to keep that format.
struct Source {
  std::string name;
  Bytes photo;
  std::string depthFormat;
};

// Needs ExifTool, so the caller checks for it first. The photos are returned as bytes, so later
// writes to the directory do not affect them.
std::vector<Source> sources(const testsupport::TempDir& dir) {
  std::vector<Source> out;
  CaptureInputs in;
  out.push_back({"capture with GDepth", capture(in, true), "RangeInverse"});

  const std::string camera = dir.file("camera.jpg");
  const std::string depth = dir.file("depth.png");
  const std::string clear = dir.file("clear.jpg");
  const std::string written = dir.file("exiftool-gdepth.jpg");
  testsupport::writeFile(camera, cameraJpeg(320, 240, 4));
  testsupport::writeFile(depth, depthPng(80, 60, 9, false));
  testsupport::writeFile(clear, testsupport::makeJpeg(320, 240, 5));
  // With "<=" ExifTool takes the tag's value from the named file; with "=" it takes the text
  // itself. RangeLinear is chosen to differ from the first source, so that the export has a format
  // to convert or to keep.
  const ProcessResult r =
      exiftoolWrite(camera, written,
                    {"-XMP-GDepth:Format=RangeLinear", "-XMP-GDepth:Near=0", "-XMP-GDepth:Far=12",
                     "-XMP-GDepth:Mime=image/png", "-XMP-GDepth:DepthImage<=" + depth,
                     "-XMP-GImage:Mime=image/jpeg", "-XMP-GImage:ImageData<=" + clear});
  // EXPECT rather than ASSERT, since a fatal assertion returns without a value and does not
  // compile in a function that returns a vector.
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  out.push_back({"ExifTool-written GDepth", testsupport::readFile(written), "RangeLinear"});
  return out;
}

// A set, so a warning that is repeated in one report counts once and two reports can be compared
// by text.
std::set<std::string> warningClasses(const ExifToolReport& report) {
  return std::set<std::string>(report.warnings.begin(), report.warnings.end());
}

// The XMP-Device tags as ExifTool prints them ("Name : value"), lists joined by ", ".
std::map<std::string, std::string> deviceTags(const std::string& path) {
  const ProcessResult r = run({"exiftool", "-s", "-XMP-Device:all", "--", path});
  std::map<std::string, std::string> tags;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    // A last line without a newline ends at the end of the output; start then moves past the size
    // and the loop stops.
    if (end == std::string::npos) end = r.out.size();
    const std::string line = r.out.substr(start, end - start);
    // Splits at the first " : " only, so a value that contains the same separator stays whole.
    // Lines without it are skipped.
    const size_t colon = line.find(" : ");
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // ExifTool pads names to align the colons, so "ProfileType     : DepthPhoto" would otherwise
      // be stored under a name with trailing spaces and not be found.
      name.erase(name.find_last_not_of(' ') + 1);
      tags[name] = line.substr(colon + 3);
    }
    start = end + 1;
  }
  return tags;
}

}  // namespace

TEST(DynamicDepthReadByOthers, ExifToolReadsTheDeviceTreeAndTheTrailerOfEveryProfile) {
  if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  testsupport::TempDir dir;
  for (const Source& source : sources(dir)) {
    ASSERT_FALSE(source.photo.empty()) << source.name;
    const std::string sourcePath = dir.file("source.jpg");
    testsupport::writeFile(sourcePath, source.photo);
    // The warnings ExifTool already gives for the source are the baseline; the export is only held
    // to adding none.
    const std::set<std::string> before = warningClasses(exiftoolRead(sourcePath));
    for (auto profile : {stereo::DynamicDepthOptions::Profile::Android,
                         stereo::DynamicDepthOptions::Profile::Lossless}) {
      const bool android = profile == stereo::DynamicDepthOptions::Profile::Android;
      SCOPED_TRACE(source.name + (android ? ", android" : ", lossless"));
      // The view needs bytes that can be modified, and source is const, so each profile exports
      // from a fresh copy.
      Bytes bytes = source.photo;
      stereo::DynamicDepthOptions options;
      options.profile = profile;
      const stereo::ConversionResult result =
          stereo::exportDynamicDepth(testsupport::view(bytes), options);
      ASSERT_TRUE(result.ok) << result.error;
      const std::string path = dir.file(android ? "android.jpg" : "lossless.jpg");
      testsupport::writeFile(path, result.bytes);

      Bytes file = result.bytes;
      const stereo::dd::Container c = stereo::dd::readContainer(testsupport::view(file));
      ASSERT_TRUE(c.valid());
      // The primary image is listed with length 0 and the appended items with their real sizes, so
      // the loop starts at 1. Appended items of 5000 and 700 bytes would give "0, 5000, 700".
      std::string lengths = "0";
      for (size_t k = 1; k < c.items.size(); ++k)
        lengths += ", " + std::to_string(c.items[k].length);
      std::map<std::string, std::string> tags = deviceTags(path);
      // Indexing a tag that ExifTool did not print gives an empty string, so a missing tag fails
      // the comparison too.
      EXPECT_EQ(tags["ContainerDirectoryItemLength"], lengths);
      EXPECT_EQ(tags["ProfileType"], "DepthPhoto");
      // The android profile writes RangeInverse even for the RangeLinear source, whereas the
      // lossless one carries the source's format over.
      EXPECT_EQ(tags["CameraDepthMapFormat"], android ? "RangeInverse" : source.depthFormat);
      EXPECT_EQ(tags["CameraDepthMapDepthURI"], "android/depthmap");
      EXPECT_EQ(tags["CameraImageItemSemantic"], "Primary, Original");
      // The android export has four JPEG items, depth included; the lossless one has three and
      // keeps the depth map as PNG.
      EXPECT_EQ(tags["ContainerDirectoryItemMime"],
                android ? "image/jpeg, image/jpeg, image/jpeg, image/jpeg"
                        : "image/jpeg, image/png, image/jpeg");

      if (!android) {
        // The appended PNG is the source's GDepth Data as ExifTool extracts it.
        const ProcessResult data =
            run({"exiftool", "-b", "-XMP-GDepth:DepthImage", "--", sourcePath});
        const stereo::dd::Item* item = c.itemByUri("android/depthmap");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(testsupport::copyOf(stereo::dd::itemBytes(testsupport::view(file), *item)),
                  Bytes(data.out.begin(), data.out.end()));
      }
      // No property in both packets: GDepth "Data" lives in the extended one only.
      EXPECT_EQ(standardPacketOf(result.bytes).find("DepthImage"), std::string::npos);
      // ExifTool calls this property DepthImage while its name in the packet is Data, so both
      // spellings must be absent.
      EXPECT_EQ(standardPacketOf(result.bytes).find("GDepth:Data"), std::string::npos);
      // Compared as raw bytes against everything after the primary image, so a stray byte before,
      // between or after the items would show.
      const ProcessResult trailer = run({"exiftool", "-b", "-Trailer", "--", path});
      EXPECT_EQ(Bytes(trailer.out.begin(), trailer.out.end()),
                Bytes(result.bytes.begin() + static_cast<long>(c.primaryEnd), result.bytes.end()));

      const ExifToolReport report = exiftoolRead(path);
      ASSERT_TRUE(report.parsed) << report.raw;
      EXPECT_TRUE(report.errors.empty()) << report.raw;
      // Errors must be absent altogether, but a warning fails only if the source did not already
      // have it.
      for (const std::string& warning : warningClasses(report)) {
        EXPECT_TRUE(before.count(warning) > 0) << "new warning: " << warning;
      }
    }
  }
}

}  // namespace interop
