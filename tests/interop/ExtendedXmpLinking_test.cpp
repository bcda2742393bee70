// How the standard packet and the extended chunks are linked, proven with ExifTool, which joins
// only the chunks whose GUID the standard packet names in xmpNote:HasExtendedXMP (by their
// offsets) and warns about every other set of chunks. Writes link new chunks by the MD5 of the
// extended packet; reads join by GUID and offset and fall back to file order only when the
// standard packet names no GUID.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ForeignPhotos.h"
#include "InteropSupport.h"
#include "format/PackUtils.h"

using namespace interop;

namespace {

// Hands over the string's own storage, with const cast away because the buffer takes a mutable
// pointer. The string has to stay alive for as long as the view is used, as it does in
// expectLinked.
stereo::StereoBuffer viewOf(const std::string& s) {
  return stereo::StereoBuffer{reinterpret_cast<uint8_t*>(const_cast<char*>(s.data())),
                              static_cast<uint32_t>(s.size())};
}

// Every chunk carries the GUID that the standard packet names, and it is the MD5 of the packet
// that those chunks join into.
void expectLinked(const Bytes& jpeg) {
  // hasExtendedXmpOf gives an empty string when the property is absent, so the length check below
  // covers both a missing and a malformed GUID.
  const std::string guid = hasExtendedXmpOf(jpeg);
  // A failed ASSERT here returns from this helper only; the calling test is marked as failed but
  // carries on with its next line.
  ASSERT_EQ(guid.size(), 32u) << "no HasExtendedXMP";
  const std::vector<Bytes> chunks = extendedChunksOf(jpeg);
  ASSERT_FALSE(chunks.empty());
  // Every chunk is checked before joining because extendedPacketOf silently skips chunks with
  // another GUID, so a leftover chunk would not show up in the joined packet.
  for (const Bytes& chunk : chunks) EXPECT_EQ(chunkGuid(chunk), guid);
  // Empty when no chunk matches or when a chunk's offset and length overrun the full size. A gap
  // between chunks is left as zero bytes instead, and the MD5 comparison below is what catches it.
  const std::string packet = extendedPacketOf(jpeg, guid);
  ASSERT_FALSE(packet.empty());
  EXPECT_EQ(stereo::PackUtils::getMD5(viewOf(packet)), guid);
  // npos means no character outside the set was found; together with the size check above the GUID
  // is exactly 32 upper-case hex digits.
  EXPECT_EQ(guid.find_first_not_of("0123456789ABCDEF"), std::string::npos) << "upper-case hex";
}

// Errors always fail the test, while a warning passes only if its exact text is in the list behind
// isExplainedExifToolWarning. The checks are EXPECTs, so one run shows every unexplained warning.
void expectOnlyExplainedWarnings(const ExifToolReport& report) {
  EXPECT_TRUE(report.errors.empty()) << report.warningText();
  for (const std::string& warning : report.warnings) {
    EXPECT_TRUE(isExplainedExifToolWarning(warning)) << "unexplained: " << warning;
  }
}

// exiftool -b -TAG file: the binary value alone, as a user extracts it.
std::string extracted(const std::string& tag, const std::string& path) {
  // Runs without the config file that exiftoolRead passes, so the tag must be one that ExifTool
  // knows by itself. The exit code is dropped; a missing tag shows up as empty output.
  return run({"exiftool", "-b", "-" + tag, "--", path}).out;
}

// The XMP tags of a report, without those a rewrite is expected to change.
std::vector<std::pair<std::string, std::string>> xmpTags(const ExifToolReport& report,
                                                         const std::vector<std::string>& except) {
  // The result is sorted so that two reports compare equal whatever order their tags came in.
  // Duplicate keys are kept, so a lost or added duplicate makes the lists differ.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& tag : report.tags) {
    if (tag.first.compare(0, 4, "XMP-") != 0) continue;
    bool skip = false;
    for (const std::string& e : except) skip = skip || tag.first == e;
    if (!skip) out.push_back(tag);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Reads the depth info, changes it and writes it back to the same path. False means only that the
// read gave nothing; true means that the write was called, not that it changed the file, so
// callers must look at the file themselves.
bool writeDepth(const std::string& path, const Bytes* depthMap, int touchX) {
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  std::unique_ptr<stereo::StereoDepthInfo> depth(px->readStereoDepthInfo(path));
  if (depth == nullptr) return false;
  depth->touchCoordXLast = touchX;
  // The buffers that came from the read are emptied, so the write gets no binary data except the
  // depth map passed in. With a null depthMap all three stay empty.
  depth->depthBuffer = stereo::StereoBuffer();
  depth->debugBuffer = stereo::StereoBuffer();
  depth->depthMap = stereo::StereoBuffer();
  // Declared outside the branch so that the bytes behind the view still exist when
  // writeStereoDepthInfo runs.
  Bytes copy;
  if (depthMap != nullptr) {
    copy = *depthMap;
    depth->depthMap = testsupport::view(copy);
  }
  px->writeStereoDepthInfo(path, *depth);
  return true;
}

// This has to be a macro: GTEST_SKIP returns from the function it is expanded in, so inside a
// helper function it would leave the helper and let the test run on.
#define REQUIRE_EXIFTOOL() \
  if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed"

}  // namespace

// The capture starts without any extended packet, so all chunks found after the write must come
// from the depth map given to writeDepth.
TEST(ExtendedXmpLinking, DepthMapWrittenIntoACaptureWithoutGDepthIsJoinedByExifTool) {
  REQUIRE_EXIFTOOL();
  testsupport::TempDir dir;
  const std::string path = dir.file("plain.jpg");
  CaptureInputs in;
  testsupport::writeFile(path, capture(in, false));
  // These two checks fix the starting point; without them the later link could be one that the
  // capture had already made.
  ASSERT_TRUE(extendedChunksOf(testsupport::readFile(path)).empty());
  ASSERT_EQ(hasExtendedXmpOf(testsupport::readFile(path)), "");

  const Bytes png = depthPng(80, 60, 7, false);
  ASSERT_TRUE(writeDepth(path, &png, 42));
  const Bytes written = testsupport::readFile(path);
  expectLinked(written);

  const std::string depthImage = extracted("XMP-GDepth:DepthImage", path);
  ASSERT_FALSE(depthImage.empty()) << "ExifTool found no DepthImage";
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole binary value.
  EXPECT_TRUE(depthImage == stringOf(png));
  const ExifToolReport report = exiftoolRead(path);
  expectOnlyExplainedWarnings(report);
  ASSERT_NE(report.find("XMP-QavRefocus:TouchCoordXLast"), nullptr);
  // Report values are text, numbers included, hence the comparison with a string.
  EXPECT_EQ(*report.find("XMP-QavRefocus:TouchCoordXLast"), "42");
}

TEST(ExtendedXmpLinking, DepthWriteWithoutDepthMapAddsNoExtendedPacketAndKeepsOldChunks) {
  for (bool gdepth : {false, true}) {
    SCOPED_TRACE(gdepth ? "capture with GDepth" : "capture without GDepth");
    testsupport::TempDir dir;
    const std::string path = dir.file("photo.jpg");
    CaptureInputs in;
    const Bytes captured = capture(in, gdepth);
    testsupport::writeFile(path, captured);
    ASSERT_TRUE(writeDepth(path, nullptr, 42));
    const Bytes written = testsupport::readFile(path);
    // The new touch coordinate has to change the file. Without this check, a write that did
    // nothing would pass the expectations below.
    ASSERT_NE(written, captured) << "the write did not happen";
    if (!gdepth) {
      EXPECT_TRUE(extendedChunksOf(written).empty()) << "an empty extended packet was written";
      EXPECT_EQ(hasExtendedXmpOf(written), "");
    } else {
      // The depth parser rewrites the file's extended packet, which still holds both Data
      // properties: the chunks may be new, but they stay linked and carry the same packet.
      expectLinked(written);
      // Compares the number of leaves, not the text, so the same properties serialised in another
      // form still pass.
      EXPECT_EQ(leavesOf(extendedPacketOf(written, hasExtendedXmpOf(written))).size(),
                leavesOf(extendedPacketOf(captured, hasExtendedXmpOf(captured))).size());
    }
  }
}

// Starts from a packet that only ExifTool has touched, then replaces the depth image and one
// coordinate. Everything else ExifTool reported before the write must be reported again after it.
TEST(ExtendedXmpLinking, RewritingAPhotoExifToolWroteLinksTheNewPacketAndKeepsItsValues) {
  REQUIRE_EXIFTOOL();
  const ForeignValues values = largeForeignValues();
  const auto photo = writtenByExifTool(values);
  ASSERT_EQ(photo->error, "");
  // The GUID and the report are taken before the write, because writeDepth replaces the file in
  // place.
  const std::string exiftoolGuid = hasExtendedXmpOf(photo->bytes);
  const ExifToolReport before = exiftoolRead(photo->path);
  ASSERT_TRUE(before.parsed);

  const Bytes png = depthPng(96, 72, 5, false);
  ASSERT_TRUE(writeDepth(photo->path, &png, 55));
  const Bytes written = testsupport::readFile(photo->path);
  expectLinked(written);
  // The GUID is the MD5 of the packet, and the packet now holds a different depth image, so the
  // old GUID can not be right any more.
  EXPECT_NE(hasExtendedXmpOf(written), exiftoolGuid) << "the new packet has its own GUID";

  const ExifToolReport after = exiftoolRead(photo->path);
  expectOnlyExplainedWarnings(after);
  // The toolkit name and the GUID depend on who wrote the packet; the other two are the values
  // that writeDepth sets.
  const std::vector<std::string> changed = {"XMP-x:XMPToolkit", "XMP-xmpNote:HasExtendedXMP",
                                            "XMP-GDepth:DepthImage",
                                            "XMP-QavRefocus:TouchCoordXLast"};
  // Compares keys and values together, so the image data and the LDC buffer are covered here as
  // well as the plain numbers.
  EXPECT_EQ(xmpTags(after, changed), xmpTags(before, changed))
      << "a value ExifTool wrote changed or went missing";
  ASSERT_NE(after.find("XMP-GDepth:DepthImage"), nullptr);
  EXPECT_TRUE(*after.find("XMP-GDepth:DepthImage") == stringOf(png));
  EXPECT_EQ(*after.find("XMP-QavRefocus:TouchCoordXLast"), "55");
  // Reads the other large value through a separate ExifTool call, which shows that the whole new
  // packet joins and not just the part with the depth image.
  EXPECT_TRUE(extracted("XMP-GImage:ImageData", photo->path) == stringOf(values.imageData));
}

TEST(ExtendedXmpLinking, RewritesWithoutExtendedPacketKeepExifToolsChunksJoinable) {
  REQUIRE_EXIFTOOL();
  const ForeignValues values = largeForeignValues();
  // Each write gets a freshly made photo, so the second pass does not start from the result of the
  // first.
  for (const char* write : {"writeSegmentMaskInfo", "writeRefocusImage"}) {
    SCOPED_TRACE(write);
    const auto photo = writtenByExifTool(values);
    ASSERT_EQ(photo->error, "");
    const std::vector<Bytes> chunks = extendedChunksOf(photo->bytes);
    const std::string guid = hasExtendedXmpOf(photo->bytes);
    {
      android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
      if (std::string(write) == "writeSegmentMaskInfo") {
        std::unique_ptr<stereo::SegmentMaskInfo> mask(px->readSegmentMaskInfo(photo->path));
        ASSERT_NE(mask, nullptr);
        // ForeignValues::assignments wrote 31 for SegmentX, so 77 is a real change and the file
        // must differ afterwards.
        mask->segmentX = 77;
        px->writeSegmentMaskInfo(photo->path, *mask);
      } else {
        std::unique_ptr<stereo::StereoConfigInfo> config(px->readStereoConfigInfo(photo->path));
        ASSERT_NE(config, nullptr);
        config->dofLevel = 3;
        // The two buffers from the read are emptied, so the configuration is written back without
        // binary data of its own.
        config->ldcBuffer = stereo::StereoBuffer();
        config->clearImage = stereo::StereoBuffer();
        stereo::StereoBuffer none;
        px->writeRefocusImage(photo->path, *config, none);
      }
    }
    const Bytes written = testsupport::readFile(photo->path);
    ASSERT_NE(written, photo->bytes) << "the write did not happen";
    // The payloads are compared byte for byte and in file order, headers included. With the GUID
    // also unchanged, ExifTool can join them as before.
    EXPECT_EQ(extendedChunksOf(written), chunks) << "ExifTool's chunks changed";
    EXPECT_EQ(hasExtendedXmpOf(written), guid);
    const ExifToolReport report = exiftoolRead(photo->path);
    expectOnlyExplainedWarnings(report);
    ASSERT_NE(report.find("XMP-GDepth:DepthImage"), nullptr);
    // This value and the LDC below are too large for the standard packet, so finding them proves
    // that the untouched chunks still join.
    EXPECT_TRUE(*report.find("XMP-GDepth:DepthImage") == stringOf(values.depthImage));
    ASSERT_NE(report.find("XMP-QavRefocus:LDC"), nullptr);
    EXPECT_TRUE(*report.find("XMP-QavRefocus:LDC") == stringOf(values.ldc));
  }
}

// An editor that left the chunks of an older packet behind, and chunks stored out of order.
TEST(ExtendedXmpLinking, StaleAndReorderedChunksJoinByGuidAndOffset) {
  REQUIRE_EXIFTOOL();
  const ForeignValues values = largeForeignValues();
  const auto photo = writtenByExifTool(values);
  ASSERT_EQ(photo->error, "");
  CaptureInputs in;
  // A capture of our own provides complete, well-formed chunks whose GUID the ExifTool photo does
  // not name.
  const Bytes ours = capture(in, true);
  const std::vector<Bytes> stale = extendedChunksOf(ours);
  ASSERT_FALSE(stale.empty());
  const std::string staleGuid = chunkGuid(stale.front());

  // Stale chunks first, then ExifTool's chunks last to first.
  std::vector<RawSegment> segments;
  std::vector<RawSegment> current;
  for (const RawSegment& s : segmentsOf(photo->bytes)) {
    if (isExtendedChunk(s)) {
      // Inserting at the front reverses the order: chunks 0, 1, 2 end up as 2, 1, 0, so their
      // offsets descend in the file.
      current.insert(current.begin(), s);
    } else {
      segments.push_back(s);
    }
  }
  // A single chunk would look the same reversed, and the test would say nothing about offsets.
  ASSERT_GT(current.size(), 1u);
  std::vector<RawSegment> mixed(segments.begin(), segments.begin() + 1);  // the standard APP1
  for (const Bytes& chunk : stale) mixed.push_back(makeSegment(0xFFE1, chunk));
  mixed.insert(mixed.end(), current.begin(), current.end());
  // The remaining segments follow in their old order, so only the extended chunks have moved.
  mixed.insert(mixed.end(), segments.begin() + 1, segments.end());
  testsupport::writeFile(photo->path, withSegments(photo->bytes, mixed));

  const ExifToolReport report = exiftoolRead(photo->path);
  // The list must hold exactly this one entry: one warning for the whole stale set, and none for
  // the descending offsets.
  EXPECT_EQ(report.warnings, std::vector<std::string>(
                                 {"Ignored non-standard extended XMP (GUID " + staleGuid + ")"}))
      << report.warningText();
  {
    android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
    std::unique_ptr<stereo::GoogleStereoInfo> google(px->readGoogleStereoInfo(photo->path));
    ASSERT_NE(google, nullptr);
    // Joining in file order would put the stale chunks first and scramble the current ones, so
    // equal buffers show that GUID and offset were used.
    EXPECT_TRUE(testsupport::copyOf(google->depthMap) == values.depthImage);
    EXPECT_TRUE(testsupport::copyOf(google->clearImage) == values.imageData);
  }

  // A write links one packet again; the stale chunks are gone.
  ASSERT_TRUE(writeDepth(photo->path, nullptr, 8));
  const Bytes written = testsupport::readFile(photo->path);
  expectLinked(written);
  for (const Bytes& chunk : extendedChunksOf(written)) EXPECT_NE(chunkGuid(chunk), staleGuid);
  const ExifToolReport after = exiftoolRead(photo->path);
  expectOnlyExplainedWarnings(after);
  ASSERT_NE(after.find("XMP-GImage:ImageData"), nullptr);
  EXPECT_TRUE(*after.find("XMP-GImage:ImageData") == stringOf(values.imageData));
}

TEST(ExtendedXmpLinking, IncompleteChunksReadAsNoExtendedPacketAndRefuseAWrite) {
  REQUIRE_EXIFTOOL();
  const ForeignValues values = largeForeignValues();
  const auto photo = writtenByExifTool(values);
  ASSERT_EQ(photo->error, "");
  const std::string guid = hasExtendedXmpOf(photo->bytes);
  std::vector<RawSegment> segments = segmentsOf(photo->bytes);
  // Counts down with the test before the decrement, so an unsigned index reaches 0 without
  // wrapping. Only the last chunk of the named packet is removed; the earlier ones stay and leave
  // it incomplete.
  for (size_t i = segments.size(); i-- > 0;) {
    // chunkGuid does not look at the signature, so it runs on every segment here; another segment
    // would match only if it had the same 32 digits at payload byte 35.
    if (chunkGuid(segments[i].payload()) == guid) {
      segments.erase(segments.begin() + static_cast<long>(i));
      break;
    }
  }
  const Bytes damaged = withSegments(photo->bytes, segments);
  testsupport::writeFile(photo->path, damaged);

  const ExifToolReport report = exiftoolRead(photo->path);
  EXPECT_EQ(report.warnings,
            std::vector<std::string>({"Incomplete extended XMP (GUID " + guid + ")"}));

  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  std::unique_ptr<stereo::GoogleStereoInfo> google(px->readGoogleStereoInfo(photo->path));
  ASSERT_NE(google, nullptr);
  // An incomplete packet yields empty buffers, not partial ones, and the read itself still
  // succeeds.
  EXPECT_TRUE(google->depthMap.isEmpty());
  EXPECT_TRUE(google->clearImage.isEmpty());
  EXPECT_EQ(google->depthNear, 12.5) << "the standard packet still reads";
  // True here only says that the depth info could be read. The comparison below shows that the
  // write left every byte alone.
  ASSERT_TRUE(writeDepth(photo->path, nullptr, 9));
  EXPECT_EQ(testsupport::readFile(photo->path), damaged) << "the damaged file was rewritten";
}

// Older writers of the format store chunks without naming them in the standard packet.
TEST(ExtendedXmpLinking, ChunksThatNoGuidNamesJoinInFileOrderAndAWriteLinksThem) {
  REQUIRE_EXIFTOOL();
  testsupport::TempDir dir;
  const std::string path = dir.file("older.jpg");
  CaptureInputs in;
  const Bytes captured = capture(in, true);
  std::string packet = standardPacketOf(captured);
  const std::string attribute = "xmpNote:HasExtendedXMP=\"";
  const size_t at = packet.find(attribute);
  ASSERT_NE(at, std::string::npos);
  // Moves back over the spaces and line breaks before the attribute, so they are erased with it
  // and the neighbouring attributes stay properly separated.
  const size_t from = packet.find_last_not_of(" \n", at - 1) + 1;
  // One past the closing quote, so the half-open range from..to covers the name, the equals sign
  // and both quotes.
  const size_t to = packet.find('"', at + attribute.size()) + 1;
  // Must be read before the erase, since it is needed later for the text of the expected warning.
  const std::string guid = packet.substr(at + attribute.size(), 32);
  packet.erase(from, to - from);
  const Bytes older = withStandardPacket(captured, packet);
  ASSERT_EQ(hasExtendedXmpOf(older), "");
  testsupport::writeFile(path, older);

  const ExifToolReport report = exiftoolRead(path);
  // Searches the list instead of comparing it whole, because this packet comes from our own writer
  // and can draw the explained warnings too.
  bool ignored = false;
  for (const std::string& w : report.warnings) {
    ignored = ignored || w == "Ignored non-standard extended XMP (GUID " + guid + ")";
  }
  EXPECT_TRUE(ignored) << "ExifTool joined chunks that no GUID names" << report.warningText();
  EXPECT_EQ(report.find("XMP-GImage:ImageData"), nullptr);

  {
    android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
    std::unique_ptr<stereo::GoogleStereoInfo> google(px->readGoogleStereoInfo(path));
    ASSERT_NE(google, nullptr);
    EXPECT_TRUE(testsupport::copyOf(google->clearImage) == in.clearImage);
  }
  // No depth map is supplied, so the packet being linked is the one joined from the unnamed
  // chunks, and the image data must come through it.
  ASSERT_TRUE(writeDepth(path, nullptr, 4));
  expectLinked(testsupport::readFile(path));
  const ExifToolReport after = exiftoolRead(path);
  expectOnlyExplainedWarnings(after);
  ASSERT_NE(after.find("XMP-GImage:ImageData"), nullptr);
  EXPECT_TRUE(*after.find("XMP-GImage:ImageData") == stringOf(in.clearImage));
}

// A tool that dropped the chunks but kept the standard packet: the GUID it names is stale.
TEST(ExtendedXmpLinking, AWriteWithoutChunksLeavesNoStaleHasExtendedXmp) {
  REQUIRE_EXIFTOOL();
  const ForeignValues values = largeForeignValues();
  const auto photo = writtenByExifTool(values);
  ASSERT_EQ(photo->error, "");
  std::vector<RawSegment> segments;
  for (const RawSegment& s : segmentsOf(photo->bytes)) {
    if (!isExtendedChunk(s)) segments.push_back(s);
  }
  testsupport::writeFile(photo->path, withSegments(photo->bytes, segments));
  // Confirms the starting state: the chunks are gone, yet the standard packet still names their
  // GUID.
  ASSERT_NE(hasExtendedXmpOf(testsupport::readFile(photo->path)), "");

  ASSERT_TRUE(writeDepth(photo->path, nullptr, 21));
  const Bytes written = testsupport::readFile(photo->path);
  EXPECT_TRUE(extendedChunksOf(written).empty());
  EXPECT_EQ(hasExtendedXmpOf(written), "") << "the standard packet names a packet it lacks";
  const ExifToolReport report = exiftoolRead(photo->path);
  expectOnlyExplainedWarnings(report);
  ASSERT_NE(report.find("XMP-QavRefocus:TouchCoordXLast"), nullptr);
  EXPECT_EQ(*report.find("XMP-QavRefocus:TouchCoordXLast"), "21");
  ASSERT_NE(report.find("XMP-GDepth:Near"), nullptr);
  // Near was small enough to stay in the standard packet, so it must outlive both the lost chunks
  // and the write.
  EXPECT_EQ(*report.find("XMP-GDepth:Near"), "12.5");
}
