// `parallaxor check`, `read google --strict` and `export` on what other phones put around the
// picture: MPF images, a Motion Photo video, Dynamic Depth items with bytes behind them, a lying
// Mime, a prefix Android's reader does not match.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ToolRunner.h"
#include "format/DynamicDepth.h"
#include "format/Mpf.h"
#include "support/OtherPhones.h"

using namespace tooltest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Overwrites four bytes in place, so no offset in the file moves. For 0x01020304 the big-endian
// shifts 24, 16, 8, 0 write 01 02 03 04, and the little-endian shifts 0, 8, 16, 24 write 04 03 02
// 01. The caller makes sure that at + 4 does not pass the end.
void put32(Bytes& file, size_t at, bool bigEndian, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) {
    const size_t shift = bigEndian ? 24 - 8 * i : 8 * i;
    file[at + i] = static_cast<uint8_t>(v >> shift);
  }
}

// Changes a field (kMpfEntrySizePos or kMpfEntryOffsetPos) of MP Entry i of the photo's MPF
// segment.
Bytes withMpEntry(Bytes file, size_t i, size_t field,
                  const std::function<uint32_t(uint32_t)>& change) {
  // This view and the spans below point into the by-value parameter, which is patched only after
  // parsing, so the caller's photo stays as it was.
  const stereo::ByteSpan bytes{file.data(), file.size()};
  const auto segment = stereo::mpf::findMpfSegment(bytes);
  EXPECT_TRUE(segment.has_value());
  // EXPECT only records a failure and ASSERT cannot be used in a function that returns a value, so
  // the early return is what keeps the missing segment from being dereferenced.
  if (!segment) return file;
  const auto index = stereo::mpf::parseMpf(
      stereo::ByteSpan{file.data() + segment->payloadOffset, segment->payloadSize});
  EXPECT_TRUE(index.isOk());
  if (!index.isOk()) return file;
  // The index i counts from zero while the tool's messages count from one: i = 1 is the message's
  // MP Entry 2.
  const stereo::mpf::MpEntry& e = index->entries[i];
  // Any field other than the size position is taken for the offset. The change function gets the
  // present value, so a case can shift it by one or ignore it.
  const uint32_t value = change(field == stereo::layout::kMpfEntrySizePos ? e.size : e.offset);
  // The parser was given the payload alone, so e.at counts from the payload's start and the
  // segment's offset has to be added to get a place in the file. The value is written in the byte
  // order that the index itself declares.
  put32(file, segment->payloadOffset + e.at + field, index->bigEndian, value);
  return file;
}

// Replaces every occurrence of from by to, of the same length (so no offset moves).
Bytes replaced(Bytes file, const std::string& from, const std::string& to) {
  EXPECT_EQ(from.size(), to.size());
  const auto match = [&](size_t at) {
    return std::equal(from.begin(), from.end(), file.begin() + at);
  };
  size_t found = 0;
  // The bound keeps match from reading past the end, since it compares from.size() bytes starting
  // at each position.
  for (size_t at = 0; at + from.size() <= file.size(); ++at) {
    if (!match(at)) continue;
    std::copy(to.begin(), to.end(), file.begin() + static_cast<long>(at));
    ++found;
  }
  // A text that is not there fails the test. Otherwise a case could run on an unaltered photo and
  // seem to prove something.
  EXPECT_GT(found, 0u) << from;
  return file;
}

// A Dynamic Depth photo whose Google values live only in its items (lossless: a PNG depth map).
Bytes dynamicDepthPhoto(const testsupport::TempDir& dir) {
  // The export is left in dir under this name, so tests that share the directory write their
  // altered copies under other names.
  const std::string dd = dir.file("source-dd.jpg");
  const ToolRun run = runTool({"export", "--dynamic-depth", demoOutput().photo, "-o", dd,
                               "--profile", "lossless", "--no-legacy"});
  EXPECT_EQ(run.code, 0) << run.err;
  return readFile(dd);
}

// Gives the offset of the first byte behind the primary image, which is where a test can split the
// file to put bytes before the items.
size_t primaryEndOf(const Bytes& file) {
  size_t end = 0;
  EXPECT_TRUE(stereo::dd::findPrimaryEnd(file.data(), file.size(), end));
  return end;
}

}  // namespace

// Each photo is checked as a whole: exit code, and the finding's severity and words.
TEST(ToolOtherPhones, CheckFollowsEveryPointerIntoTheTrailer) {
  testsupport::TempDir dir;
  const Bytes video = testsupport::fakeMp4(3000, 7);
  const testsupport::TrailerPhoto camera = testsupport::cameraPhotoWithTrailer(
      testsupport::makeJpeg(64, 48, 1), {testsupport::makeJpeg(32, 24, 2)}, video);
  // The trailer closes the file and begins with the second image, so the file's size less the
  // trailer's is that image's first byte.
  const size_t secondAt = camera.bytes.size() - camera.trailer.size();
  // With no MPF image between them, the video directly follows the primary image. An offset larger
  // than the video, counted back from the file's end, therefore lands inside the primary.
  const testsupport::TrailerPhoto motionOnly =
      testsupport::cameraPhotoWithTrailer(testsupport::makeJpeg(64, 48, 3), {}, video);
  const std::string offset = "GCamera:MicroVideoOffset=\"" + std::to_string(video.size()) + "\"";
  // The closing quote is left out here, and the case below cuts it from offset as well. The
  // lengths still agree because 3000 and 4000 both have four digits, as has the 2999 of the case
  // that points one byte into the video.
  const std::string tooFar = "GCamera:MicroVideoOffset=\"" + std::to_string(video.size() + 1000);
  const Bytes dd = dynamicDepthPhoto(dir);
  Bytes ddTail = dd;
  ddTail.insert(ddTail.end(), {'t', 'a', 'i', 'l'});

  // Most broken cases miss by as little as possible: an entry offset one byte late, a size one
  // byte more than what remains from secondAt to the end, a video offset one byte short. A check
  // that only looked for wild values would let these through.
  struct Case {
    const char* name;
    Bytes photo;
    int code;
    std::string finding;  // empty: the output is OK without findings
  } cases[] = {
      {"camera photo with an MPF image and a Motion Photo video", camera.bytes, 0, ""},
      {"MP Entry 2 offset one byte off",
       withMpEntry(camera.bytes, 1, stereo::layout::kMpfEntryOffsetPos,
                   [](uint32_t v) { return v + 1; }),
       1,
       "MP Entry 2 points at byte " + std::to_string(secondAt + 1) +
           ", which is not the SOI of a JPEG image"},
      {"MP Entry 2 past the end of the file",
       withMpEntry(camera.bytes, 1, stereo::layout::kMpfEntryOffsetPos,
                   [](uint32_t) { return 0x7FFFFFF0u; }),
       1, "past the end of the file"},
      {"MP Entry 2 size runs past the end",
       withMpEntry(
           camera.bytes, 1, stereo::layout::kMpfEntrySizePos,
           [&](uint32_t) { return static_cast<uint32_t>(camera.bytes.size() - secondAt + 1); }),
       1, "runs past the end of the file"},
      {"MP Entry 1 size is not the primary's",
       withMpEntry(camera.bytes, 0, stereo::layout::kMpfEntrySizePos,
                   [](uint32_t) { return 1000u; }),
       1, "MP Entry 1 gives the primary image 1000 bytes"},
      {"MicroVideoOffset points at no video",
       replaced(motionOnly.bytes, offset,
                "GCamera:MicroVideoOffset=\"" + std::to_string(video.size() - 1) + "\""),
       1, "not a video (no ISO BMFF ftyp box)"},
      {"MicroVideoOffset past the bytes after the image",
       replaced(motionOnly.bytes, offset.substr(0, tooFar.size()), tooFar), 1,
       "does not point after the primary image"},
      {"Dynamic Depth item whose Mime lies", replaced(dd, "image/png", "image/gif"), 1,
       "does not start like image/gif (its bytes are image/png)"},
      {"Dynamic Depth prefix Android's reader does not match",
       replaced(replaced(dd, "DepthMap:", "DepthMaq:"), "xmlns:DepthMap=", "xmlns:DepthMaq="), 0,
       "warning: Dynamic Depth: the packet binds DepthMaq: for "
       "http://ns.google.com/photos/dd/1.0/depthmap/"},
      {"Dynamic Depth items with bytes behind the last", ddTail, 0,
       "note: Dynamic Depth: 4 bytes after the last item are not listed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("p.jpg");
    writeFile(path, c.photo);
    const ToolRun run = runTool({"check", path});
    EXPECT_EQ(run.code, c.code) << run.out << run.err;
    // A clean photo must give exactly the OK line, so even a note would fail it. For the others
    // the finding is searched for within the output, as more lines may surround it.
    if (c.finding.empty()) {
      EXPECT_EQ(run.out, path + ": OK\n");
    } else {
      EXPECT_NE(run.out.find(c.finding), std::string::npos) << run.out;
    }
  }
}

// The check's JSON names a warning as such, and a warning does not fail the check.
TEST(ToolOtherPhones, CheckJsonCountsWarningsApart) {
  testsupport::TempDir dir;
  const std::string path = dir.file("p.jpg");
  // Two passes are needed: the first renames the prefix where a colon follows it, but the
  // declaration has an equals sign there. Renaming both keeps the XML well formed and bound to the
  // same namespace, so only the prefix is unusual.
  writeFile(path, replaced(replaced(dynamicDepthPhoto(dir), "DepthMap:", "DepthMaq:"),
                           "xmlns:DepthMap=", "xmlns:DepthMaq="));
  const ToolRun run = runTool({"check", path, "--json"});
  EXPECT_EQ(run.code, 0) << run.out;
  rapidjson::Document doc;
  ASSERT_TRUE(parseJson(run.out, doc));
  EXPECT_TRUE(doc["ok"].GetBool());
  // The prefix occurs many times in the packet, yet it has to be counted as one warning.
  EXPECT_EQ(doc["warnings"].GetUint64(), 1u);
  bool warned = false;
  // The findings are searched rather than indexed, so notes may stand beside the warning in any
  // order.
  for (const auto& f : doc["findings"].GetArray()) {
    warned = warned || std::string(f["severity"].GetString()) == "warning";
  }
  EXPECT_TRUE(warned) << run.out;
}

// Bytes behind the last item: the items are found counting on from the primary, as Android's
// reader finds them. Bytes on both sides: the container is damaged, and the record says so.
TEST(ToolOtherPhones, ReadGoogleFindsItemsBehindWhichBytesFollowOrFailsStrict) {
  testsupport::TempDir dir;
  const Bytes dd = dynamicDepthPhoto(dir);
  const size_t end = primaryEndOf(dd);
  Bytes tail = dd;
  tail.insert(tail.end(), {'t', 'a', 'i', 'l'});
  // The layout is primary, 3 stray bytes, items, 4 stray bytes. Counting on from the primary
  // misses the items by 3 and counting back from the file's end misses them by 4, so neither way
  // finds them. In tail, counting on from the primary still works.
  Bytes both(dd.begin(), dd.begin() + static_cast<long>(end));
  both.insert(both.end(), {'x', 'y', 'z'});
  both.insert(both.end(), dd.begin() + static_cast<long>(end), dd.end());
  both.insert(both.end(), {'t', 'a', 'i', 'l'});

  const std::string tailPath = dir.file("tail.jpg");
  writeFile(tailPath, tail);
  // Even with --strict the trailing bytes are no failure, because the items can still be read.
  const ToolRun read = runTool({"read", "google", tailPath, "--strict", "--json"});
  ASSERT_EQ(read.code, 0) << read.err;
  rapidjson::Document doc;
  ASSERT_TRUE(parseJson(read.out, doc));
  ASSERT_TRUE(doc.HasMember("depthMime")) << read.out;
  EXPECT_STREQ(doc["depthMime"].GetString(), "image/png");
  EXPECT_EQ(doc["depthMap"]["size"].GetUint64() > 0, true) << read.out;
  // The JSON goes to standard output, and the line that names the store to standard error, so the
  // output stays parseable.
  EXPECT_NE(read.err.find("Dynamic Depth items"), std::string::npos) << read.err;

  const std::string bothPath = dir.file("both.jpg");
  writeFile(bothPath, both);
  // A failed strict read still prints a JSON document. The assertions below need it: the depth
  // values are left out and the damaged member takes their place.
  const ToolRun strict = runTool({"read", "google", bothPath, "--strict", "--json"});
  EXPECT_EQ(strict.code, 1) << strict.out << strict.err;
  rapidjson::Document damaged;
  ASSERT_TRUE(parseJson(strict.out, damaged));
  EXPECT_FALSE(damaged.HasMember("depthFormat")) << strict.out;
  ASSERT_TRUE(damaged.HasMember("damaged")) << strict.out;
  EXPECT_NE(strict.out.find("Dynamic Depth items"), std::string::npos) << strict.out;
  const ToolRun check = runTool({"check", bothPath});
  EXPECT_EQ(check.code, 1);
  EXPECT_NE(check.out.find("error: Dynamic Depth: the items do not start like their Mime"),
            std::string::npos)
      << check.out;

  // A Mime that lies: the record does not carry it.
  const std::string gifPath = dir.file("gif.jpg");
  writeFile(gifPath, replaced(dd, "image/png", "image/gif"));
  const ToolRun gif = runTool({"read", "google", gifPath, "--strict", "--json"});
  EXPECT_EQ(gif.code, 1) << gif.out;
  // The whole output is searched, so the false type may not turn up in any field, not even beside
  // a report of the damage.
  EXPECT_EQ(gif.out.find("image/gif"), std::string::npos) << gif.out;
}

// A Motion Photo whose pointer leads to no video: the export says it drops the pointers, and
// the new photo names no video; a sound one keeps its video last and says so.
TEST(ToolOtherPhones, ExportSaysWhatBecomesOfAMotionPhotoVideo) {
  testsupport::TempDir dir;
  const Bytes video = testsupport::fakeMp4(3000, 7);
  const std::string offset = "GCamera:MicroVideoOffset=\"" + std::to_string(video.size()) + "\"";
  // The photo has no MPF image, only the video, so what the export says and keeps depends on the
  // MicroVideoOffset alone.
  const testsupport::TrailerPhoto camera =
      testsupport::cameraPhotoWithTrailer(testsupport::makeJpeg(64, 48, 3), {}, video);
  struct Case {
    const char* name;
    Bytes photo;
    const char* said;
    bool videoNamed;
  } cases[] = {
      {"sound", camera.bytes, "note: the Motion Photo video (3000 bytes) stays last", true},
      {"pointing at no video",
       replaced(camera.bytes, offset,
                "GCamera:MicroVideoOffset=\"" + std::to_string(video.size() - 1) + "\""),
       "note: the Motion Photo's GCamera properties and container directory are dropped", false},
  };
  testsupport::writeFile(dir.file("config.json"),
                         testsupport::bytesOf(testsupport::kTrailerPhotoConfig));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.file(std::string(c.name) + ".jpg");
    const std::string photo = dir.file(std::string(c.name) + "-depth.jpg");
    const std::string dd = dir.file(std::string(c.name) + "-dd.jpg");
    writeFile(in, c.photo);
    // These 16 * 12 = 192 bytes serve as both the depth map and the depth buffer, as this test
    // looks at the video and not at the depth values.
    writeFile(dir.file("depth.raw"), testsupport::pattern(16 * 12, 3));
    // The phone's photo has no depth of its own, so a capture adds it first. The export then works
    // on a photo that holds both the depth and the phone's trailer.
    const ToolRun capture = runTool({"capture", "--jpeg", in, "--config", dir.file("config.json"),
                                     "--depth-map", dir.file("depth.raw"), "--depth-buffer",
                                     dir.file("depth.raw"), "--gdepth", "-o", photo});
    ASSERT_EQ(capture.code, 0) << capture.err;
    const ToolRun run = runTool({"export", "--dynamic-depth", photo, "-o", dd});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    const Bytes out = readFile(dd);
    // The string is built from the full byte range, so zero bytes in the file do not end the
    // search early. Comparing with videoNamed tests both directions: the property must survive in
    // the sound photo and be gone from the other.
    EXPECT_EQ(std::string(out.begin(), out.end()).find("MicroVideoOffset") != std::string::npos,
              c.videoNamed);
    // Both results must pass. A pointer to no video left in the second would make check exit with
    // 1, as CheckFollowsEveryPointerIntoTheTrailer shows.
    const ToolRun check = runTool({"check", dd});
    EXPECT_EQ(check.code, 0) << check.out;
  }
}
