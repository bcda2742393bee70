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
#include "format/PackUtils.h"

using namespace interop;

namespace {

// Counts overlapping matches too, because the search resumes one character after the start of the
// last match: "aa" is found twice in "aaa". A tag such as "<rdf:Description" can not overlap
// itself, so for it this is the plain number of tags.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A line of exactly n base64 characters inside the text.
bool hasBase64LineOf(const std::string& text, size_t n) {
  // A line counts only as a whole: one that also holds a tag, a blank or the padding sign '=' is
  // passed over, and so is a longer line of pure base64. Only full lines from the middle of a
  // wrapped value therefore match. The last line needs no line break, since the end of the text
  // closes it.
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

// Hands over the string's own bytes, so s must stay alive and unchanged while the buffer is in
// use. The const_cast only fits the pointer type of the buffer; nothing may write through it.
stereo::StereoBuffer viewOf(const std::string& s) {
  return stereo::StereoBuffer{reinterpret_cast<uint8_t*>(const_cast<char*>(s.data())),
                              static_cast<uint32_t>(s.size())};
}

}  // namespace

// Checks the input of the tests below rather than the facade. If another ExifTool lays out its
// packets differently, this test tells that apart from a fault in our readers.
TEST(OthersPhotosReadByUs, ExifToolsPacketLayoutIsWhatTheReadersMeet) {
  if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const ForeignValues values = largeForeignValues();
  const auto photo = writtenByExifTool(values);
  ASSERT_EQ(photo->error, "");

  const std::string standard = standardPacketOf(photo->bytes);
  // The 17 characters include the opening single quote, so this pins ExifTool's quoting as well.
  // The wrapper test further down compares 16 and accepts either kind of quote.
  EXPECT_EQ(standard.compare(0, 17, "<?xpacket begin='"), 0) << "no xpacket wrapper";
  EXPECT_NE(standard.find("<?xpacket end='w'?>"), std::string::npos);
  EXPECT_NE(standard.find(std::string(100, ' ')), std::string::npos) << "no padding";
  EXPECT_GE(count(standard, "<rdf:Description"), 5u) << "one description per namespace";

  const std::string guid = hasExtendedXmpOf(photo->bytes);
  // An MD5 written in hex has 32 digits, two for each of its 16 bytes. The check is fatal because
  // the GUID selects the chunks that are joined next.
  ASSERT_EQ(guid.size(), 32u);
  const std::string extended = extendedPacketOf(photo->bytes, guid);
  ASSERT_FALSE(extended.empty());
  // The digest is taken over the joined text, so it matches only if the chunks were complete and
  // went to their right offsets. This also vouches for extendedPacketOf, on which the checks below
  // rely.
  EXPECT_EQ(stereo::PackUtils::getMD5(viewOf(extended)), guid) << "GUID is the packet's MD5";
  // The length field of a JPEG segment has 16 bits, so one segment holds less than 64 kB. At least
  // three chunks make sure that the readers really have to join pieces.
  EXPECT_GT(extendedChunksOf(photo->bytes).size(), 2u);
  for (const char* property : {"GDepth:Data", "GImage:Data", "QavRefocus:LDC"}) {
    // The ">" right after the name asks for the element form without attributes. A property must
    // be found that way in the extended packet and be missing in that form from the standard one.
    EXPECT_NE(extended.find(std::string("<") + property + ">"), std::string::npos)
        << property << " is not in the extended packet";
    EXPECT_EQ(standard.find(std::string("<") + property + ">"), std::string::npos);
  }
  EXPECT_TRUE(hasBase64LineOf(extended, 60)) << "base64 in lines of 60 characters";
}

// Single values are compared with literals and buffers with the fields of ForeignValues. The
// literals repeat what writtenByExifTool puts into the photo, so a change of those values has to
// be made in both places.
TEST(OthersPhotosReadByUs, EveryValueAndBufferExifToolWroteReadsBack) {
  if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const ForeignValues values = largeForeignValues();
  const auto photo = writtenByExifTool(values);
  ASSERT_EQ(photo->error, "");
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();

  std::unique_ptr<stereo::GoogleStereoInfo> google(px->readGoogleStereoInfo(photo->path));
  ASSERT_NE(google, nullptr);
  // Comparing doubles exactly works here because the literal and the text in the photo go through
  // the same kind of conversion: 21.5, 0.25 and 98.25 are exact in binary, and 0.0125 becomes the
  // nearest double on both sides.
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
  // One comparison of two lists shows all nine numbers when it fails. The expected numbers all
  // differ, so two fields swapped by a reader can not go unnoticed, and -12 shows that the sign
  // survives. Both lists must keep the same order.
  EXPECT_EQ(std::vector<int>({depth->metaBufferWidth, depth->metaBufferHeight,
                              depth->touchCoordXLast, depth->touchCoordYLast,
                              depth->depthOfFieldLast, depth->depthBufferWidth,
                              depth->depthBufferHeight, depth->depthMapWidth,
                              depth->depthMapHeight}),
            std::vector<int>({240, 136, -12, 77, 6, 256, 192, 128, 96}));
  EXPECT_TRUE(testsupport::copyOf(depth->depthMap) == values.depthImage);
  // ExifTool was given no depth buffer to write. The record must still be returned, with this
  // buffer empty.
  EXPECT_TRUE(depth->depthBuffer.isEmpty());

  std::unique_ptr<stereo::StereoConfigInfo> config(px->readStereoConfigInfo(photo->path));
  ASSERT_NE(config, nullptr);
  const stereo::StereoConfigInfo& c = *config;
  // The twenty expected numbers differ from one another, as in the depth record above, so each
  // field is tied to its own property. New fields must be added at the same position in both
  // lists.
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
  // The list has one entry more than faceCount says, 3 against 2. Only the first two are compared
  // value by value below. The check is fatal because the lines after it index the list.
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
  // The same GImage bytes reach two records: clearImage here and clearImage of the Google record
  // above both equal imageData.
  EXPECT_TRUE(testsupport::copyOf(c.clearImage) == values.imageData);

  std::unique_ptr<stereo::SegmentMaskInfo> mask(px->readSegmentMaskInfo(photo->path));
  ASSERT_NE(mask, nullptr);
  // These eight numbers are distinct as well, and the negative segmentY must keep its sign.
  EXPECT_EQ(std::vector<int>({mask->maskWidth, mask->maskHeight, mask->segmentX, mask->segmentY,
                              mask->segmentLeft, mask->segmentTop, mask->segmentRight,
                              mask->segmentBottom}),
            std::vector<int>({480, 270, 31, -2, 10, 12, 50, 40}));
}

// ExifTool writes extended XMP only when the standard packet would exceed 64 kB (as Adobe's
// rules for JPEG ask), so small buffers stay in its standard packet: the readers take GDepth
// "Data", GImage "Data" and refocus "LDC" from there when the extended packet lacks them.
TEST(OthersPhotosReadByUs, SmallBuffersInTheStandardPacketAreRead) {
  if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const ForeignValues values = smallForeignValues();
  const auto photo = writtenByExifTool(values);
  ASSERT_EQ(photo->error, "");
  // Fatal, because with an extended packet in the photo the reads below could succeed without ever
  // taking a buffer from the standard packet.
  ASSERT_TRUE(extendedChunksOf(photo->bytes).empty()) << "everything fits the standard packet";
  const ExifToolReport report = exiftoolRead(photo->path);
  const std::string* depthImage = report.find("XMP-GDepth:DepthImage");
  ASSERT_NE(depthImage, nullptr);
  // ExifTool's own reading comes first, so that a mismatch further down points to our readers and
  // not to a photo that was written badly.
  EXPECT_TRUE(*depthImage == stringOf(values.depthImage)) << "ExifTool reads its own value";

  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  std::unique_ptr<stereo::GoogleStereoInfo> google(px->readGoogleStereoInfo(photo->path));
  std::unique_ptr<stereo::StereoDepthInfo> depth(px->readStereoDepthInfo(photo->path));
  std::unique_ptr<stereo::StereoConfigInfo> config(px->readStereoConfigInfo(photo->path));
  ASSERT_TRUE(google != nullptr && depth != nullptr && config != nullptr);
  EXPECT_EQ(google->depthNear, 12.5);
  EXPECT_EQ(depth->touchCoordXLast, -12);
  EXPECT_EQ(config->dofLevel, 12);
  EXPECT_TRUE(testsupport::copyOf(google->depthMap) == values.depthImage);
  EXPECT_TRUE(testsupport::copyOf(google->clearImage) == values.imageData);
  EXPECT_TRUE(testsupport::copyOf(depth->depthMap) == values.depthImage);
  EXPECT_TRUE(testsupport::copyOf(config->ldcBuffer) == values.ldc);
  EXPECT_TRUE(testsupport::copyOf(config->clearImage) == values.imageData);
}

namespace {

// The five records that the facade reads from one photo, so that two photos can be compared. px
// must stay the first member: members are initialized in the order of their declaration, and the
// initializers of the others call through it. It is also destroyed last, after the records.
struct Records {
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  std::unique_ptr<stereo::StereoBufferInfo> buffer;
  std::unique_ptr<stereo::StereoConfigInfo> config;
  std::unique_ptr<stereo::StereoDepthInfo> depth;
  std::unique_ptr<stereo::GoogleStereoInfo> google;
  std::unique_ptr<stereo::SegmentMaskInfo> mask;

  explicit Records(const std::string& path)
      : buffer(px->readStereoBufferInfo(path)),
        config(px->readStereoConfigInfo(path)),
        depth(px->readStereoDepthInfo(path)),
        google(px->readGoogleStereoInfo(path)),
        mask(px->readSegmentMaskInfo(path)) {}

  // A read that gives no record leaves a null pointer, so a test must check this before it looks
  // into the members.
  bool complete() const { return buffer && config && depth && google && mask; }
};

// Compares contents, not pointers, since the two buffers come from separate reads. Two empty
// buffers would count as equal, which is why the test below asserts on its own that the depth map
// and the clear image hold something.
void expectSameBuffer(const stereo::StereoBuffer& a, const stereo::StereoBuffer& b,
                      const char* name) {
  EXPECT_TRUE(testsupport::copyOf(a) == testsupport::copyOf(b)) << name;
}

}  // namespace

// A user edits one of our photos with ExifTool, with or without our config file: ExifTool
// rewrites the whole XMP (wrapper-less as it found it, with its own extended chunks and GUID)
// and keeps the APP15 sections; every record still reads as before, apart from what was edited.
TEST(OthersPhotosReadByUs, OurPhotoEditedByExifToolReadsAsBefore) {
  if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  // The round without the config sets only a Dublin Core title, which ExifTool knows by itself.
  // The other round also changes a refocus value, for which ExifTool needs our schema.
  for (bool withConfig : {false, true}) {
    SCOPED_TRACE(withConfig ? "with our config" : "without our config");
    testsupport::TempDir dir;
    const std::string original = dir.file("original.jpg");
    const std::string edited = dir.file("edited.jpg");
    CaptureInputs in;
    testsupport::writeFile(original, capture(in, true));
    // Both commands write to a new file, so the original stays as it was and can be read beside
    // the edited one.
    const ProcessResult r =
        withConfig ? exiftoolWrite(original, edited,
                                   {"-XMP-dc:Title=Edited", "-XMP-QavRefocus:DOF=3"})
                   : run({"exiftool", "-o", edited, "-XMP-dc:Title=Edited", "--", original});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const Bytes editedBytes = testsupport::readFile(edited);
    // The GUID is the MD5 of the extended packet, so a different GUID means that ExifTool wrote
    // that packet anew. Without this check the test could end up comparing two copies of the same
    // XMP.
    ASSERT_NE(hasExtendedXmpOf(editedBytes), hasExtendedXmpOf(testsupport::readFile(original)))
        << "ExifTool did not rewrite the XMP";

    Records before(original), after(edited);
    ASSERT_TRUE(before.complete() && after.complete());
    ASSERT_FALSE(before.depth->depthMap.isEmpty());
    // The capture's depth map PNG is small, so ExifTool moves GDepth "Data" into its standard
    // packet; the readers find it there.
    EXPECT_NE(standardPacketOf(editedBytes).find("GDepth:Data"), std::string::npos);

    // The edit is applied to the expected record instead of leaving the field out, so the
    // comparison of the whole text below still covers the rest of the record and the edited value
    // too.
    if (withConfig) before.config->dofLevel = 3;
    EXPECT_EQ(after.config->toString(), before.config->toString());
    EXPECT_EQ(after.depth->toString(), before.depth->toString());
    EXPECT_EQ(after.google->toString(), before.google->toString());
    EXPECT_EQ(after.mask->toString(), before.mask->toString());
    expectSameBuffer(after.buffer->jpsBuffer, before.buffer->jpsBuffer, "jpsBuffer");
    expectSameBuffer(after.buffer->maskBuffer, before.buffer->maskBuffer, "maskBuffer");
    expectSameBuffer(after.depth->depthBuffer, before.depth->depthBuffer, "depthBuffer");
    expectSameBuffer(after.depth->depthMap, before.depth->depthMap, "depthMap");
    expectSameBuffer(after.google->clearImage, before.google->clearImage, "clearImage");
    expectSameBuffer(after.config->ldcBuffer, before.config->ldcBuffer, "ldcBuffer");
    EXPECT_FALSE(after.google->clearImage.isEmpty());
  }
}

// A new depth map written into that photo goes to the extended packet; the stale copy that
// ExifTool kept in the standard packet is removed, so ExifTool (which shows the standard
// packet's value first) sees exactly the new one.
TEST(OthersPhotosReadByUs, DepthMapWrittenIntoAPhotoExifToolEditedLeavesNoStaleCopy) {
  if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  testsupport::TempDir dir;
  const std::string original = dir.file("original.jpg");
  const std::string edited = dir.file("edited.jpg");
  CaptureInputs in;
  testsupport::writeFile(original, capture(in, true));
  const ProcessResult r = run({"exiftool", "-o", edited, "-XMP-dc:Title=Edited", "--", original});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The stale copy must exist before the write; otherwise its absence afterwards would prove
  // nothing.
  ASSERT_NE(standardPacketOf(testsupport::readFile(edited)).find("GDepth:Data"),
            std::string::npos);

  // Declared outside the block because the record in the block views these bytes and ExifTool's
  // output is compared with them after the block has closed.
  Bytes png = depthPng(80, 60, 3, false);
  {
    android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
    std::unique_ptr<stereo::StereoDepthInfo> depth(px->readStereoDepthInfo(edited));
    ASSERT_NE(depth, nullptr);
    // With these two emptied, the depth map is the one buffer among the three set here that
    // carries data into the write.
    depth->depthBuffer = stereo::StereoBuffer();
    depth->debugBuffer = stereo::StereoBuffer();
    depth->depthMap = testsupport::view(png);
    px->writeStereoDepthInfo(edited, *depth);
    std::unique_ptr<stereo::StereoDepthInfo> back(px->readStereoDepthInfo(edited));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(testsupport::copyOf(back->depthMap) == png);
  }
  const Bytes written = testsupport::readFile(edited);
  EXPECT_EQ(standardPacketOf(written).find("GDepth:Data"), std::string::npos)
      << "the standard packet still holds the old depth map";
  const ExifToolReport report = exiftoolRead(edited);
  for (const std::string& warning : report.warnings) {
    EXPECT_TRUE(isExplainedExifToolWarning(warning)) << "unexplained: " << warning;
  }
  // all is used instead of find, which returns the first value only and would hide a second copy
  // behind a correct first one.
  const std::vector<std::string> depthImages = report.all("XMP-GDepth:DepthImage");
  ASSERT_EQ(depthImages.size(), 1u) << "ExifTool sees more than one depth image";
  EXPECT_TRUE(depthImages[0] == stringOf(png));
  // The same question asked the way a user would, without the config and without -a. The output
  // must equal the PNG byte for byte, so a leftover map or an added line break would fail.
  EXPECT_TRUE(run({"exiftool", "-b", "-XMP-GDepth:DepthImage", "--", edited}).out == stringOf(png));
  // Replacing the depth map must not cost the photo its other content: the title that ExifTool
  // added and the clear image from the capture are still there.
  ASSERT_NE(report.find("XMP-dc:Title"), nullptr);
  EXPECT_EQ(*report.find("XMP-dc:Title"), "Edited");
  ASSERT_NE(report.find("XMP-GImage:ImageData"), nullptr);
  EXPECT_TRUE(*report.find("XMP-GImage:ImageData") == stringOf(in.clearImage));
}

namespace {

// An exempi user's photo: a camera JPEG given a rating and a refocus value by exempi's own
// command line, which writes a wrapped, padded packet.
std::unique_ptr<ForeignPhoto> writtenByExempi() {
  auto photo = std::make_unique<ForeignPhoto>();
  photo->path = photo->dir.file("exempi.jpg");
  testsupport::writeFile(photo->path, cameraJpeg(320, 240, 21));
  // Two runs, each setting one property; the second also passes the namespace URI and the prefix
  // of our schema. Failures are collected in error because ASSERT macros can not be used in a
  // function that returns a value, so callers must check error before they use the photo.
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"exempi", "-w", "-s", "xmp:Rating", "-v", "4", photo->path},
        std::vector<std::string>{"exempi", "-w", "-n", kRefocusNs, "QavRefocus", "-s",
                                 "QavRefocus:JpsWidth", "-v", "1280", photo->path}}) {
    const ProcessResult r = run(argv);
    if (r.exitCode != 0) photo->error += r.out + r.err;
  }
  photo->bytes = testsupport::readFile(photo->path);
  return photo;
}

// A rewrite through the facade that changes one refocus value.
void rewriteTouchPoint(const std::string& path, int x) {
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  std::unique_ptr<stereo::StereoDepthInfo> depth(px->readStereoDepthInfo(path));
  // Exempi's photo has JpsWidth as its only refocus value, and a record is expected for it all the
  // same. A failure here leaves only this helper; the calling test goes on with its own checks.
  ASSERT_NE(depth, nullptr);
  depth->touchCoordXLast = x;
  px->writeStereoDepthInfo(path, *depth);
}

}  // namespace

// Other writers' packets keep their xpacket wrapper through our rewrites, so ExifTool's
// validator stays content; before, every rewrite earned "XMP is missing xpacket wrapper".
TEST(OthersPhotosReadByUs, RewritesKeepTheWrapperOfExifToolsAndExempisPackets) {
  if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  if (!haveProgram("exempi")) GTEST_SKIP() << "exempi's command line is not installed";
  std::vector<std::unique_ptr<ForeignPhoto>> photos;
  // One photo carries large buffers and an extended packet, the other just the two properties set
  // by exempi, so the wrapper is checked on a long and on a short XMP.
  photos.push_back(writtenByExifTool(largeForeignValues()));
  photos.push_back(writtenByExempi());
  for (const auto& photo : photos) {
    SCOPED_TRACE(photo->path);
    ASSERT_EQ(photo->error, "");
    // The 16 characters end before the quote, so the wrapper is recognized whichever quote the
    // writer uses. If it were missing already, there would be nothing for the rewrite to keep.
    ASSERT_EQ(standardPacketOf(photo->bytes).compare(0, 16, "<?xpacket begin="), 0);
    // What the validator says of the photo as its writer left it (exempi's IPTC earns a
    // warning of its own): errors, warnings and minor warnings, numerically.
    const ExifToolReport before = exiftoolRead(photo->path);
    const std::string* validBefore = before.find("ExifTool:Validate");
    ASSERT_NE(validBefore, nullptr);
    // In ExifTool's photo this turns touchCoordXLast from -12 into 77, so the packet really has to
    // change.
    rewriteTouchPoint(photo->path, 77);
    const Bytes written = testsupport::readFile(photo->path);
    const std::string standard = standardPacketOf(written);
    EXPECT_EQ(standard.compare(0, 16, "<?xpacket begin="), 0) << standard.substr(0, 200);
    EXPECT_NE(standard.find(std::string(100, ' ')), std::string::npos) << "no padding";
    const ExifToolReport report = exiftoolRead(photo->path);
    ASSERT_TRUE(report.parsed) << report.raw;
    for (const std::string& warning : report.warnings) {
      EXPECT_NE(warning, "[minor] XMP is missing xpacket wrapper");
    }
    const std::string* validate = report.find("ExifTool:Validate");
    ASSERT_NE(validate, nullptr);
    // Compared with the earlier result and not with a perfect one, so the rewrite is judged only
    // by what it adds or removes.
    EXPECT_EQ(*validate, *validBefore) << report.warningText();
  }
}

// ExifTool writes base64 in lines of 60 in element text; after our rewrite every base64 value,
// in either packet, is one plain line (no "&#xA;" entities, which some readers keep as text),
// and ExifTool decodes the same bytes it wrote.
TEST(OthersPhotosReadByUs, RewrittenExifToolBase64IsOnePlainLineOfTheSameBytes) {
  if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  // The large values put the base64 into the extended packet and the small ones into the standard
  // packet, so both places go through the rewrite.
  for (const ForeignValues& values : {largeForeignValues(), smallForeignValues()}) {
    const auto photo = writtenByExifTool(values);
    ASSERT_EQ(photo->error, "");
    rewriteTouchPoint(photo->path, 78);
    const Bytes written = testsupport::readFile(photo->path);
    const std::string guid = hasExtendedXmpOf(written);
    // Without an extended packet the second text is empty. Both checks pass on it, because nothing
    // is found in it and the line search never starts.
    for (const std::string& packet :
         {standardPacketOf(written), guid.empty() ? std::string() : extendedPacketOf(written, guid)}) {
      EXPECT_EQ(packet.find("&#xA;"), std::string::npos);
      // A value on one line shares that line with its markup, so it can not be taken for a pure
      // base64 line even if it has 60 characters.
      EXPECT_FALSE(hasBase64LineOf(packet, 60)) << "base64 still in lines";
    }
    // The pairs hold pointers to the buffers in values, which avoids copying them; values outlives
    // this loop.
    for (const auto& tag : {std::make_pair("-XMP-GDepth:DepthImage", &values.depthImage),
                            std::make_pair("-XMP-GImage:ImageData", &values.imageData)}) {
      const ProcessResult r = run({"exiftool", "-b", tag.first, "--", photo->path});
      EXPECT_TRUE(r.out == stringOf(*tag.second)) << tag.first;
    }
    // The LDC buffer is checked through the facade instead, as the ExifTool runs above are given
    // no config that declares the refocus schema.
    android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
    std::unique_ptr<stereo::StereoConfigInfo> config(px->readStereoConfigInfo(photo->path));
    ASSERT_NE(config, nullptr);
    EXPECT_TRUE(testsupport::copyOf(config->ldcBuffer) == values.ldc);
  }
}
