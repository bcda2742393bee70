// What a read of one record costs beside its values: no log line at the default level for a
// photo that is as it should be (holding the record or not), W or E lines for a damaged one, and
// each XMP packet of the photo parsed at most once.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Parallaxor.h"
#include "RefBase.h"
#include "ToolRunner.h"
#include "format/Layout.h"
#include "platform/Log.h"
#include "stores/XmpParses.h"

using namespace tooltest;
using testsupport::Bytes;

namespace {

// The five reads of the facade, each with the tool's name of its record.
struct RecordRead {
  const char* record;
  std::function<bool(stereo::Parallaxor&, const std::string&)> read;  // false: no record back
};

template <typename Record>
bool readAndFree(Record* record) {
  std::unique_ptr<Record> owned(record);
  return owned != nullptr;
}

const std::vector<RecordRead>& recordReads() {
  static const std::vector<RecordRead> reads = {
      {"buffer", [](stereo::Parallaxor& px,
                    const std::string& p) { return readAndFree(px.readStereoBufferInfo(p)); }},
      {"depth", [](stereo::Parallaxor& px,
                   const std::string& p) { return readAndFree(px.readStereoDepthInfo(p)); }},
      {"segment", [](stereo::Parallaxor& px,
                     const std::string& p) { return readAndFree(px.readSegmentMaskInfo(p)); }},
      {"config", [](stereo::Parallaxor& px,
                    const std::string& p) { return readAndFree(px.readStereoConfigInfo(p)); }},
      {"google", [](stereo::Parallaxor& px,
                    const std::string& p) { return readAndFree(px.readGoogleStereoInfo(p)); }},
  };
  return reads;
}

// The library's lines at W and above, as the default level would print them.
std::vector<std::string> warningsOf(const testsupport::LogCapture& log) {
  std::vector<std::string> lines;
  for (const testsupport::LogLine& line : log.lines()) {
    if (line.prio >= ANDROID_LOG_WARN) lines.push_back(line.tag + ": " + line.message);
  }
  return lines;
}

// The library's log lines on the tool's stderr ("L tag: message"); the tool's own lines name
// the photo instead.
std::vector<std::string> libraryLinesOf(const std::string& err) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < err.size()) {
    size_t end = err.find('\n', from);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(from, end - from);
    if (line.size() > 2 && line[1] == ' ' && line.compare(2, 10, "Parallaxor") == 0) {
      lines.push_back(line);
    }
    from = end + 1;
  }
  return lines;
}

// The demo photo with its standard packet broken: an end tag that closes nothing.
Bytes withBrokenStandardPacket(Bytes photo) {
  const std::string end = "</rdf:RDF>";
  const auto at = std::search(photo.begin(), photo.end(), end.begin(), end.end());
  if (at != photo.end()) at[8] = 'X';  // the first packet in the file is the standard one
  return photo;
}

// The demo photo with the GUID of its second extended chunk changed: the chunks no longer join.
Bytes withChunkOfAnotherGuid(Bytes photo) {
  const std::string signature = stereo::layout::kExtendedXmpSignature;
  auto at = std::search(photo.begin(), photo.end(), signature.begin(), signature.end());
  if (at != photo.end()) at = std::search(at + 1, photo.end(), signature.begin(), signature.end());
  if (at != photo.end()) at[signature.size() + 1] ^= 1;  // a hexadecimal digit of the GUID
  return photo;
}

// The standard packet (behind its signature) and the extended packet (its chunks' data in file
// order), as the file holds them.
std::string standardPacketOf(const Bytes& photo) {
  const std::vector<Seg> segments = segmentsOfKind(photo, "standardXmp");
  if (segments.empty()) return std::string();
  const size_t from = segments.front().payload() + stereo::layout::kStandardXmpSignatureBytes + 1;
  return std::string(photo.begin() + from, photo.begin() + segments.front().end());
}

std::string extendedPacketOf(const Bytes& photo) {
  std::string packet;
  for (const Seg& s : segmentsOfKind(photo, "extendedXmp")) {
    const size_t from = s.payload() + stereo::layout::kExtendedChunkHeaderBytes;
    packet.append(photo.begin() + from, photo.begin() + s.end());
  }
  return packet;
}

}  // namespace

// Absence is no fault: the demo photo has no clear image, the camera's JPEG no stereo data at
// all, and neither may warn. Reads used to log "W CustomizedMeta: can not find property" and
// "E XmpMeta: can not get property" for each missing section and buffer property.
TEST(QuietReads, ReadingEachRecordOfAPhotoThatIsAsItShouldBeLogsNothingAtTheDefaultLevel) {
  const DemoOutput& demo = demoOutput();
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  for (const std::string& photo : {demo.photo, demo.input("camera.jpg"), demo.input("jps.jpg")}) {
    for (const RecordRead& r : recordReads()) {
      SCOPED_TRACE(photo + " " + r.record);
      testsupport::LogCapture log;
      EXPECT_TRUE(r.read(*px, photo));
      EXPECT_EQ(warningsOf(log), std::vector<std::string>());

      const ToolRun run = runTool({"read", r.record, photo}, "", "W");
      EXPECT_EQ(run.code, 0) << run.err;
      EXPECT_EQ(libraryLinesOf(run.err), std::vector<std::string>());
      EXPECT_EQ(run.errLines(), 1u) << run.err;  // the tool's "record found in" line alone
    }
  }
}

// The quiet reads above must not come from silencing faults: a packet that does not parse and
// chunks that do not join still warn, through the facade and through the tool.
TEST(QuietReads, ADamagedPhotoStillLogsItsFaultAtTheDefaultLevel) {
  testsupport::TempDir dir;
  const Bytes photo = testsupport::readFile(demoOutput().photo);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* record;
  } cases[] = {
      {"broken standard packet", withBrokenStandardPacket(photo), "segment"},
      {"chunk of another GUID", withChunkOfAnotherGuid(photo), "depth"},
  };
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.bytes, photo);
    const std::string path = dir.file(std::string(c.name) + ".jpg");
    testsupport::writeFile(path, c.bytes);
    for (const RecordRead& r : recordReads()) {
      if (r.record != std::string(c.record)) continue;
      testsupport::LogCapture log;
      r.read(*px, path);
      EXPECT_FALSE(warningsOf(log).empty());
    }
    const ToolRun run = runTool({"read", c.record, path}, "", "W");
    EXPECT_FALSE(libraryLinesOf(run.err).empty()) << run.err;
  }
}

// One read of one record hands each packet to the toolkit once at most: the GUID that joins
// the extended chunks is found without a parse of its own (a depth read parsed the standard
// packet twice).
TEST(QuietReads, AReadOfOneRecordParsesEachPacketAtMostOnce) {
  const Bytes photo = testsupport::readFile(demoOutput().photo);
  const std::string standard = standardPacketOf(photo);
  const std::string extended = extendedPacketOf(photo);
  ASSERT_FALSE(standard.empty());
  ASSERT_FALSE(extended.empty());
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  for (const RecordRead& r : recordReads()) {
    SCOPED_TRACE(r.record);
    stereo::xmp_parses::Tally tally;
    EXPECT_TRUE(r.read(*px, demoOutput().photo));
    EXPECT_LE(tally.of(standard), 1u);
    EXPECT_LE(tally.of(extended), 1u);
    EXPECT_EQ(tally.total(), tally.of(standard) + tally.of(extended)) << "no other packet";
  }
}
