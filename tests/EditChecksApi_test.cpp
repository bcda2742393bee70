// The public edit checks and input helpers (ParallaxorEdits.h, ParallaxorImages.h,
// ParallaxorFiles.h) a caller runs before it hands an edit or a capture to the library.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ParallaxorEdits.h"
#include "ParallaxorFiles.h"
#include "ParallaxorImages.h"
#include "support/TestSupport.h"

namespace {

using stereo::Reason;
using testsupport::Bytes;

// The 7x5 record calls for 35 raw bytes, one per pixel. Decoding the stored PNG and comparing its
// pixels with the input shows that the encoding loses nothing and keeps width and height in order,
// which a square map would not reveal.
TEST(EditChecksApi, ARawDepthMapOfTheRecordsSizeIsStoredAsTheGreyPngOfTheSamePixels) {
  stereo::StereoDepthInfo depth;
  depth.depthMapWidth = 7;
  depth.depthMapHeight = 5;
  const Bytes raw = testsupport::pattern(7 * 5, 9);
  const stereo::Result<stereo::StoredDepthMap> stored =
      stereo::depthMapToStore(depth, raw.data(), raw.size());
  // The fatal form is needed because the lines below dereference the result, which holds a value
  // only on success.
  ASSERT_TRUE(stored.isOk()) << stored.status().message();
  EXPECT_TRUE(stored->encoded);
  const stereo::Result<stereo::DecodedPng> png =
      stereo::decodePng(stored->bytes.data(), stored->bytes.size());
  ASSERT_TRUE(png.isOk()) << png.status().message();
  EXPECT_TRUE(png->grey);
  EXPECT_EQ(png->width, 7);
  EXPECT_EQ(png->height, 5);
  EXPECT_EQ(png->greyPixels, raw);
  // A PNG is kept byte for byte; raw bytes of another size and a broken PNG are refused.
  const stereo::Result<stereo::StoredDepthMap> again =
      stereo::depthMapToStore(depth, stored->bytes.data(), stored->bytes.size());
  ASSERT_TRUE(again.isOk());
  EXPECT_FALSE(again->encoded);
  EXPECT_EQ(again->bytes, stored->bytes);
  // 7 * 4 gives 28 bytes where the record calls for 35, so the map is one row short.
  const Bytes wrong = testsupport::pattern(7 * 4, 9);
  EXPECT_EQ(stereo::depthMapToStore(depth, wrong.data(), wrong.size()).status().reason(),
            Reason::BadValue);
  // Twenty bytes keep the 8-byte PNG signature and the start of the header chunk. The data is
  // still recognisable as a PNG but cannot be decoded, hence BadImage here and not the BadValue of
  // a wrong raw size.
  Bytes cut(stored->bytes.begin(), stored->bytes.begin() + 20);
  const stereo::Result<stereo::StoredDepthMap> broken =
      stereo::depthMapToStore(depth, cut.data(), cut.size(), "depth_map");
  EXPECT_EQ(broken.status().reason(), Reason::BadImage);
  EXPECT_NE(broken.status().detail().find("depth_map PNG"), std::string::npos);
}

TEST(EditChecksApi, ABufferThatDisagreesWithItsSizesIsRefusedByTheNamesTheCallerShows) {
  stereo::SegmentMaskInfo segment;
  Bytes mask = testsupport::pattern(100, 1);
  segment.maskBuffer = testsupport::view(mask);
  segment.maskWidth = 320;
  segment.maskHeight = 240;
  // The expected message depends on the table's order: entry 1 has to be the one that ties
  // maskBuffer to maskWidth and maskHeight.
  const stereo::SizedBuffer& sized = stereo::sizedBuffers()[1];
  // The callback wraps each field name in angle brackets, so a name that reached the message
  // without passing through it would break the match below.
  const stereo::Status refused = stereo::checkBufferSize(
      &segment, sized, [](const std::string& name) { return "<" + name + ">"; });
  EXPECT_EQ(refused.reason(), Reason::BadValue);
  EXPECT_NE(refused.detail().find("<maskBuffer> is 100 bytes, but <maskWidth> x <maskHeight> "
                                  "is 320x240"),
            std::string::npos)
      << refused.detail();
  // 10 x 10 matches the 100 bytes, so the same buffer now passes, this time without a naming
  // callback.
  segment.maskWidth = 10;
  segment.maskHeight = 10;
  EXPECT_TRUE(stereo::checkBufferSize(&segment, sized).isOk());
  // A record without these fields has nothing to disagree with.
  stereo::StereoConfigInfo config;
  EXPECT_TRUE(stereo::checkBufferSize(&config, sized).isOk());
}

TEST(EditChecksApi, ContentThatIsNoJpegIsNamedForTheMessage) {
  // The last case gives its length explicitly because a string built from the bare literal would
  // end at the leading zero byte. Its message shows two of the three bytes.
  const struct {
    std::string head;
    const char* looksLike;
  } cases[] = {{"\x89PNG\r\n\x1a\n....", "a PNG image"},
               {"%PDF-1.4", "a PDF file"},
               {"{\"a\": 1}", "a JSON or text file"},
               {"hello\n", "a text file"},
               {std::string("\x00\x01\x02", 3), "a file starting with 00 01"}};
  for (const auto& c : cases) {
    const auto* data = reinterpret_cast<const uint8_t*>(c.head.data());
    EXPECT_EQ(stereo::describeContent(data, c.head.size()), c.looksLike);
    EXPECT_FALSE(stereo::looksLikeJpeg(data, c.head.size()));
  }
  const Bytes jpeg = testsupport::makeJpeg(8, 8, 1);
  EXPECT_TRUE(stereo::looksLikeJpeg(jpeg.data(), jpeg.size()));
}

TEST(EditChecksApi, AFileIsReadWholeWithTheReasonOfAFailure) {
  const testsupport::TempDir dir;
  const std::string path = dir.path() + "/bytes.bin";
  // 70000 bytes is more than 64 KiB, so a read that stopped after one block of that size would
  // fail the comparison.
  const Bytes bytes = testsupport::pattern(70000, 2);
  testsupport::writeFile(path, bytes);
  const stereo::Result<std::vector<uint8_t>> read = stereo::readFile(path);
  ASSERT_TRUE(read.isOk()) << read.status().message();
  EXPECT_EQ(*read, bytes);
  EXPECT_EQ(stereo::readFile(dir.path() + "/none").status().reason(), Reason::NotFound);
  // The directory exists, so the reason must differ from that of the missing path above.
  EXPECT_EQ(stereo::readFile(dir.path()).status().reason(), Reason::NotRegularFile);
  // An empty file counts as a successful read of no bytes, not as a failure.
  testsupport::writeFile(path, Bytes());
  ASSERT_TRUE(stereo::readFile(path).isOk());
  EXPECT_TRUE(stereo::readFile(path).value().empty());
}

TEST(EditChecksApi, AnOpenAndAReadOfTheSameFileFailForTheSameReason) {
  const testsupport::TempDir dir;
  const std::string path = dir.path() + "/private.jpg";
  testsupport::writeFile(path, testsupport::makeJpeg(8, 8, 1));
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // Others need search permission on the directory, so that the refusal comes from the file's own
  // mode.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // Root reads every file: the child takes another user's rights to be refused.
  const int rc = testsupport::runInChild([&] {
    // An ordinary user owns the file, so its mode is cleared to refuse even the owner. Root
    // changes group before user, since it could no longer change group afterwards.
    if (::geteuid() != 0) {
      if (::chmod(path.c_str(), 0) != 0) return 11;
    } else if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      return 10;
    }
    // Confirms that the system really refuses the file before the library is judged on it.
    if (::access(path.c_str(), R_OK) == 0) return 12;
    const stereo::Result<std::vector<uint8_t>> read = stereo::readFile(path);
    const stereo::Result<int> opened = stereo::openRegularFile(path);
    if (read.isOk() || read.status().reason() != Reason::AccessDenied) return 1;
    if (opened.isOk() || opened.status().reason() != Reason::AccessDenied) return 2;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
