// `parallaxor write` and `parallaxor refocus` change what they are told to and nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "Parallaxor.h"
#include "ToolRunner.h"

using namespace tooltest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

const char* const kRecords[] = {"buffer", "depth", "segment", "config", "google"};

// Every record of the photo as the tool prints it in JSON.
std::map<std::string, rapidjson::Document> snapshot(const std::string& photo) {
  std::map<std::string, rapidjson::Document> records;
  for (const char* record : kRecords) {
    const ToolRun run = runTool({"read", record, photo, "--json"});
    EXPECT_EQ(run.code, 0) << record << run.err;
    parseJson(run.out, records[record]);
  }
  return records;
}

// Every field of every record is as before, except the ones named "record.field".
void expectOnlyChanged(std::map<std::string, rapidjson::Document>& before,
                       std::map<std::string, rapidjson::Document>& after,
                       const std::set<std::string>& changed) {
  for (const char* record : kRecords) {
    for (const auto& member : before[record].GetObject()) {
      const std::string name = std::string(record) + "." + member.name.GetString();
      if (name.find(".found") != std::string::npos || name.find(".absent") != std::string::npos) {
        continue;  // where the data lies, not a field
      }
      ASSERT_TRUE(after[record].HasMember(member.name)) << name;
      bool same = after[record][member.name] == member.value;
      if (name == "config.fdInfoArray" && changed.count(name) == 0 && !same &&
          after[record][member.name].IsArray()) {
        // The faces the photo held stay as they were; whether a refocus stores the empty slots
        // too is not this test's concern.
        const auto& now = after[record][member.name];
        same = now.Size() >= member.value.Size();
        for (rapidjson::SizeType i = 0; same && i < member.value.Size(); ++i) {
          same = now[i] == member.value[i];
        }
      }
      if (changed.count(name) != 0) {
        EXPECT_FALSE(same) << name << " should have changed";
      } else {
        EXPECT_TRUE(same) << name << " changed";
      }
    }
  }
}

// The segments that carry no stereo data, and the picture, byte for byte.
Bytes nonStereoBytes(const Bytes& jpeg) {
  Bytes kept;
  for (const Seg& s : segmentsOf(jpeg)) {
    if (!s.kind.empty()) continue;
    kept.insert(kept.end(), jpeg.begin() + static_cast<long>(s.offset),
                jpeg.begin() + static_cast<long>(s.end()));
  }
  const size_t dqt = firstDqt(jpeg);
  kept.insert(kept.end(), jpeg.begin() + static_cast<long>(dqt), jpeg.end());
  return kept;
}

class ToolWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    photo = dir.file("photo.jpg");
    writeFile(photo, readFile(demoOutput().photo));
    before = snapshot(photo);
    original = readFile(photo);
  }
  testsupport::TempDir dir;
  std::string photo;
  Bytes original;
  std::map<std::string, rapidjson::Document> before;
};

}  // namespace

TEST_F(ToolWrite, DepthChangesOnlyTheNamedFields) {
  const Bytes debug = testsupport::bytesOf("new debug data of the depth engine");
  writeFile(dir.file("debug.raw"), debug);
  const ToolRun run = runTool({"write", "depth", photo, "--set", "touchCoordXLast=120", "--set",
                           "depthOfFieldLast=5", "--buffer-field",
                           "debugBuffer=" + dir.file("debug.raw")});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("touchCoordXLast = 120"), std::string::npos) << run.out;

  std::map<std::string, rapidjson::Document> after = snapshot(photo);
  expectOnlyChanged(before, after,
                    {"depth.touchCoordXLast", "depth.depthOfFieldLast", "depth.debugBuffer"});
  EXPECT_EQ(after["depth"]["touchCoordXLast"].GetInt(), 120);
  EXPECT_EQ(after["depth"]["depthOfFieldLast"].GetInt(), 5);
  EXPECT_EQ(nonStereoBytes(readFile(photo)), nonStereoBytes(original));

  testsupport::TempDir out;
  ASSERT_EQ(runTool({"read", "depth", photo, "--extract", out.path()}).code, 0);
  EXPECT_EQ(readFile(out.file("debug-buffer.raw")), debug);
  EXPECT_EQ(runTool({"check", photo}).code, 0);
}

// A gallery moves the focus: GFocus and the configuration's touch point (the demo's input image
// is 1280 x 960) change, every other value and every stored byte outside the standard packet
// stay; what is the capture's is refused.
TEST_F(ToolWrite, GoogleFocusMovesWithTheTouchPointAndNothingElse) {
  const ToolRun run = runTool({"write", "google", photo, "--set", "focusFocalPointX=0.25", "--set",
                               "focusFocalPointY=0.5", "--set", "focusBlurAtInfinity=0.1"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("updated " + photo +
                         " (google record): focusFocalPointX = 0.25, focusFocalPointY = 0.5, "
                         "focusBlurAtInfinity = 0.1"),
            std::string::npos)
      << run.out;
  std::map<std::string, rapidjson::Document> after = snapshot(photo);
  expectOnlyChanged(
      before, after,
      {"google.focusFocalPointX", "google.focusFocalPointY", "google.focusBlurAtInfinity",
       "config.touchCoordX1st", "config.touchCoordY1st"});
  EXPECT_EQ(after["config"]["touchCoordX1st"].GetInt(), 320);
  EXPECT_EQ(after["config"]["touchCoordY1st"].GetInt(), 480);
  EXPECT_DOUBLE_EQ(after["google"]["focusFocalPointX"].GetDouble(), 0.25);
  EXPECT_EQ(nonStereoBytes(readFile(photo)), nonStereoBytes(original));
  EXPECT_EQ(runTool({"check", photo}).code, 0);

  const Bytes edited = readFile(photo);
  const ToolRun capture = runTool({"write", "google", photo, "--set", "depthNear=3"});
  EXPECT_EQ(capture.code, 2);
  EXPECT_NE(capture.err.find("'depthNear' of the google record is written only at capture"),
            std::string::npos)
      << capture.err;
  const ToolRun range = runTool({"write", "google", photo, "--set", "focusFocalPointY=1.2"});
  EXPECT_EQ(range.code, 1);
  EXPECT_NE(range.err.find("focusFocalPointY 1.2 is not a fraction of the picture"),
            std::string::npos)
      << range.err;
  EXPECT_EQ(readFile(photo), edited);
}

TEST_F(ToolWrite, SegmentMaskAlsoChangesTheJpsMaskThatSharesItsSection) {
  Bytes mask(320 * 240, 0);
  for (size_t i = 1000; i < 2000; ++i) mask[i] = 255;
  writeFile(dir.file("mask.raw"), mask);
  const ToolRun run = runTool({"write", "segment", photo, "--set", "segmentX=7", "--buffer-field",
                               "maskBuffer=" + dir.file("mask.raw")});
  ASSERT_EQ(run.code, 0) << run.err;

  std::map<std::string, rapidjson::Document> after = snapshot(photo);
  // Same size, so only the bytes differ; the JSON shows sizes, the extract shows the bytes.
  expectOnlyChanged(before, after, {"segment.segmentX"});
  testsupport::TempDir out;
  ASSERT_EQ(runTool({"read", "buffer", photo, "--extract", out.path()}).code, 0);
  EXPECT_EQ(readFile(out.file("jps-mask.raw")), mask);
  EXPECT_EQ(nonStereoBytes(readFile(photo)), nonStereoBytes(original));
}

TEST_F(ToolWrite, RefocusStoresThePictureAndTheNamedConfigFields) {
  const Bytes picture = testsupport::makeJpeg(1280, 960, 9);
  writeFile(dir.file("refocused.jpg"), picture);
  const ToolRun run = runTool({"refocus", photo, "--image", dir.file("refocused.jpg"), "--set",
                           "dofLevel=3", "--set", "focusInfo.focusLeft=11", "--set",
                           "fdInfoArray[2].faceRip=9", "--set", "isFace=0", "--set",
                           "convOffset=0.1"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("new picture"), std::string::npos);

  std::map<std::string, rapidjson::Document> after = snapshot(photo);
  expectOnlyChanged(before, after,
                    {"config.dofLevel", "config.focusInfo", "config.fdInfoArray", "config.isFace",
                     "config.convOffset"});
  EXPECT_EQ(after["config"]["dofLevel"].GetInt(), 3);
  EXPECT_EQ(after["config"]["focusInfo"]["focusLeft"].GetInt(), 11);
  EXPECT_EQ(after["config"]["focusInfo"]["focusTop"], before["config"]["focusInfo"]["focusTop"]);
  EXPECT_EQ(after["config"]["fdInfoArray"][2]["faceRip"].GetInt(), 9);
  EXPECT_EQ(after["config"]["fdInfoArray"][0], before["config"]["fdInfoArray"][0]);
  EXPECT_FALSE(after["config"]["isFace"].GetBool());
  EXPECT_EQ(static_cast<float>(after["config"]["convOffset"].GetDouble()), 0.1f);

  const Bytes stored = readFile(photo);
  EXPECT_EQ(Bytes(stored.begin() + static_cast<long>(firstDqt(stored)), stored.end()),
            Bytes(picture.begin() + static_cast<long>(firstDqt(picture)), picture.end()));
  EXPECT_EQ(runTool({"check", photo}).code, 0);
}

// A picture from an editor carries metadata of its own: an XMP packet behind its frame, an
// APP15 section named like ours and a comment behind its tables. Only its image data is stored:
// every record reads as before, and the tool still finds its picture in the photo.
TEST_F(ToolWrite, RefocusStoresOnlyTheImageDataOfAPictureThatCarriesMetadata) {
  const Bytes plain = testsupport::makeJpeg(1280, 960, 9);
  const std::string packet =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about=''/>"
      "</rdf:RDF></x:xmpmeta>";
  Bytes xmp = testsupport::bytesOf("http://ns.adobe.com/xap/1.0/");
  xmp.push_back(0);
  const Bytes body = testsupport::bytesOf(packet);
  xmp.insert(xmp.end(), body.begin(), body.end());
  Bytes app15 = {0, 0, 0, 4};
  const Bytes named = testsupport::bytesOf("DEPTHBF");
  app15.insert(app15.end(), named.begin(), named.end());
  app15.insert(app15.end(), {0, 1, 2, 3, 4});
  Bytes picture;
  for (const Seg& s : segmentsOf(plain)) {
    if (picture.empty()) picture.assign(plain.begin(), plain.begin() + static_cast<long>(s.offset));
    picture.insert(picture.end(), plain.begin() + static_cast<long>(s.offset),
                   plain.begin() + static_cast<long>(s.end()));
    if (s.marker == 0xFFC0) {
      const Bytes segment = testsupport::segment(0xFFE1, xmp);
      picture.insert(picture.end(), segment.begin(), segment.end());
    }
    if (s.marker == 0xFFDB) {
      for (const Bytes& segment : {testsupport::segment(0xFFEF, app15),
                                   testsupport::segment(0xFFFE, testsupport::bytesOf("edited"))}) {
        picture.insert(picture.end(), segment.begin(), segment.end());
      }
    }
  }
  const Seg last = segmentsOf(plain).back();
  picture.insert(picture.end(), plain.begin() + static_cast<long>(last.end()), plain.end());
  writeFile(dir.file("edited.jpg"), picture);

  const ToolRun run =
      runTool({"refocus", photo, "--image", dir.file("edited.jpg"), "--set", "dofLevel=3"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("new picture"), std::string::npos);
  std::map<std::string, rapidjson::Document> after = snapshot(photo);
  expectOnlyChanged(before, after, {"config.dofLevel"});
  const Bytes stored = readFile(photo);
  EXPECT_EQ(segmentsOfKind(stored, "standardXmp").size(), 1u);
  EXPECT_EQ(testsupport::decodeJpeg(stored), testsupport::decodeJpeg(plain));
  EXPECT_EQ(runTool({"check", photo}).code, 0) << runTool({"check", photo}).out;
}

TEST_F(ToolWrite, RefocusWithoutAPictureKeepsThePicture) {
  const ToolRun run = runTool({"refocus", photo, "--set", "dofLevel=12"});
  ASSERT_EQ(run.code, 0) << run.err;
  std::map<std::string, rapidjson::Document> after = snapshot(photo);
  expectOnlyChanged(before, after, {"config.dofLevel"});
  EXPECT_EQ(nonStereoBytes(readFile(photo)), nonStereoBytes(original));
}

// Damage that check reports stays reported: a write that does not give the type new bytes keeps
// its sections as they stand rather than making the part that is there look whole.
TEST_F(ToolWrite, DamagedDepthSectionsStayAsTheyAreAndCheckStillSeesThem) {
  Bytes damaged = original;
  const std::vector<Seg> depth = segmentsOfKind(damaged, "DEPTHBF");
  ASSERT_FALSE(depth.empty());
  for (const Seg& s : depth) {
    const size_t at = s.payload();
    damaged[at] = 0;
    damaged[at + 1] = 0;
    damaged[at + 2] = 0x03;
    damaged[at + 3] = 0xE8;  // a total of 1000 bytes
  }
  writeFile(photo, damaged);
  auto depthSegments = [](const Bytes& jpeg) {
    std::vector<Bytes> out;
    for (const Seg& s : segmentsOfKind(jpeg, "DEPTHBF")) {
      out.emplace_back(jpeg.begin() + static_cast<long>(s.offset),
                       jpeg.begin() + static_cast<long>(s.end()));
    }
    return out;
  };
  const ToolRun reported = runTool({"check", photo});
  ASSERT_EQ(reported.code, 1) << reported.out;

  ASSERT_EQ(runTool({"write", "segment", photo, "--set", "segmentX=5"}).code, 0);
  ASSERT_EQ(runTool({"write", "depth", photo, "--set", "touchCoordXLast=9"}).code, 0);
  EXPECT_EQ(depthSegments(readFile(photo)), depthSegments(damaged));
  const ToolRun still = runTool({"check", photo});
  EXPECT_EQ(still.code, 1) << still.out;
  EXPECT_NE(still.out.find("DEPTHBF sections carry"), std::string::npos) << still.out;
}

// GDepth Data is always the PNG its Mime names: raw depth of the record's size is encoded, a PNG
// is stored as it is; either way every reader gets a PNG of the depth.
TEST_F(ToolWrite, DepthMapIsStoredAsAPngWhateverItIsGivenAs) {
  Bytes depth(320 * 240);
  for (size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<uint8_t>(i / 320);
  const Bytes png = testsupport::greyPng(320, 240, depth);
  writeFile(dir.file("depth.raw"), depth);
  writeFile(dir.file("depth.png"), png);
  for (const char* given : {"depth.raw", "depth.png"}) {
    writeFile(photo, original);
    const ToolRun run =
        runTool({"write", "depth", photo, "--buffer-field", std::string("depthMap=") + dir.file(given)});
    ASSERT_EQ(run.code, 0) << given << run.err;
    EXPECT_EQ(run.out.find("grey PNG of the raw depth") != std::string::npos,
              std::string(given) == "depth.raw")
        << run.out;
    testsupport::TempDir out;
    ASSERT_EQ(runTool({"read", "google", photo, "--extract", out.path()}).code, 0);
    const Bytes stored = readFile(out.file("depth-map.png"));
    if (std::string(given) == "depth.png") {
      EXPECT_EQ(stored, png);
    }
    Bytes pixels;
    int width = 0, height = 0, channels = 0;
    ASSERT_TRUE(decodePng(stored, pixels, width, height, channels)) << given;
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_EQ(pixels, depth) << given;
    const ToolRun check = runTool({"check", photo});
    EXPECT_EQ(check.code, 0) << given << check.out;
  }
}

namespace {

// True once pid waits for a flock, as /proc/locks shows its blocked request ("-> FLOCK ...").
bool waitsForFlock(pid_t pid) {
  for (int tries = 0; tries < 2000; ++tries) {
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string owner = " " + std::to_string(pid) + " ";
    while (std::getline(locks, line)) {
      if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
          line.find(owner) != std::string::npos) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

// Another process changes one field of the depth record while the tool waits for the photo's
// lock to change another: the tool's edit starts from the file the other writer left.
TEST_F(ToolWrite, AWriteThatWaitsForTheLockStartsFromTheRecordTheOtherWriterLeft) {
  const int held = ::open(photo.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  bool waited = false;
  RunOptions options;
  options.whileRunning = [&](pid_t pid) {
    waited = waitsForFlock(pid);
    // Their write: a new file with their change, renamed over the photo under their lock.
    const std::string theirs = dir.file("theirs.jpg");
    writeFile(theirs, readFile(photo));
    android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
    std::unique_ptr<stereo::StereoDepthInfo> d(px->readStereoDepthInfo(theirs));
    if (d != nullptr) {
      d->touchCoordYLast = 77;
      px->writeStereoDepthInfo(theirs, *d);
    }
    std::rename(theirs.c_str(), photo.c_str());
    ::close(held);
  };
  const ToolRun run = runTool({"write", "depth", photo, "--set", "touchCoordXLast=55"}, options);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(waited) << "the tool did not wait for the other writer's lock";
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  std::unique_ptr<stereo::StereoDepthInfo> d(px->readStereoDepthInfo(photo));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->touchCoordXLast, 55) << "the tool's change was lost";
  EXPECT_EQ(d->touchCoordYLast, 77) << "the other writer's change was lost";
}
