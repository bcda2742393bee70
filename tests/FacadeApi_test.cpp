// The internal API under the facade: each failure comes back with its reason code, the facade
// logs it once as its E line, and the photo stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "FacadeFixtures.h"
#include "Parallaxor.h"
#include "RefBase.h"
#include "facade/Api.h"
#include "facade/ReadWriteLockFileUtils.h"
#include "facade/StereoDataRemover.h"
#include "stores/Namespaces.h"
#include "format/PackUtils.h"
#include "platform/Log.h"
#include "stores/XmpMeta.h"
#include "support/TestSupport.h"
#include "support/XmpTesting.h"

namespace {

using stereo::Reason;
using stereo::Result;
using stereo::Status;
using testsupport::Bytes;

const char* const kFacadeTag = "Parallaxor/Parallaxor";

size_t facadeErrors(const testsupport::LogCapture& log) {
  size_t n = 0;
  for (const testsupport::LogLine& line : log.lines()) {
    if (line.prio == ANDROID_LOG_ERROR && line.tag == kFacadeTag) ++n;
  }
  return n;
}

// Reasons of the facade's reads and writes, one row per kind of file. Reason::Ok for a read
// means a record comes back (the facade reads what it can of any file).
TEST(FacadeApi, ReadsAndWritesOfAFileThatCanNotBeUsedGiveTheirReasonAndLogItOnce) {
  testsupport::TempDir dir;
  const Bytes jpeg = testsupport::makeJpeg(32, 24, 1);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    Reason read;
    Reason damage;  // told beside a record that comes back
    Reason write;
  } cases[] = {
      {"missing", [](const std::string&) {}, Reason::NotFound, Reason::Ok, Reason::NotFound},
      {"directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); },
       Reason::NotRegularFile, Reason::Ok, Reason::NotRegularFile},
      {"empty", [](const std::string& p) { testsupport::writeFile(p, Bytes()); }, Reason::EmptyFile,
       Reason::Ok, Reason::EmptyFile},
      {"text",
       [](const std::string& p) { testsupport::writeFile(p, testsupport::bytesOf("a note")); },
       Reason::Ok, Reason::Ok, Reason::NotAJpeg},
      {"damaged packet",
       [&](const std::string& p) { testsupport::writeFile(p, facadetest::withDamagedPacket(jpeg)); },
       Reason::Ok, Reason::DamagedXmp, Reason::DamagedXmp},
      {"photo", [&](const std::string& p) { testsupport::writeFile(p, jpeg); }, Reason::Ok,
       Reason::Ok, Reason::Ok},
  };
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".jpg");
    c.make(path);
    const Bytes before = c.read == Reason::Ok ? testsupport::readFile(path) : Bytes();

    testsupport::LogCapture log;
    Status damage(Reason::Internal, "not set");
    const Result<std::unique_ptr<stereo::StereoDepthInfo>> read =
        stereo::readRecord<stereo::StereoDepthInfo>(*px, path, &damage);
    EXPECT_EQ(read.status().reason(), c.read) << read.status().message();
    EXPECT_EQ(facadeErrors(log), c.read == Reason::Ok ? 0u : 1u);
    if (read.isOk()) {
      EXPECT_NE(read.value(), nullptr);
      EXPECT_EQ(damage.reason(), c.damage) << damage.message();
    }

    log.clear();
    stereo::StereoDepthInfo depth;
    depth.touchCoordXLast = 7;
    const Status written = stereo::writeRecord(*px, path, depth);
    EXPECT_EQ(written.reason(), c.write) << written.message();
    EXPECT_EQ(facadeErrors(log), c.write == Reason::Ok ? 0u : 1u);
    if (c.write != Reason::Ok && c.read == Reason::Ok) {
      EXPECT_EQ(testsupport::readFile(path), before);
    }
    EXPECT_EQ(stereo::ReadWriteLockFileUtils::lockedPathCount(), 0u);
  }
}

// The damage told beside a record is that of the stores the record is read from: extended
// chunks that do not join fail the depth, config and Google records, not the buffer and segment
// records, which read nothing from them (their reads used to fail in Python).
TEST(FacadeApi, ExtendedChunksThatDoNotJoinAreTheDamageOnlyOfRecordsReadFromThem) {
  stereo::XmpMeta extended = testsupport::emptyXmp();
  EXPECT_TRUE(extended.registerNamespace(stereo::ns::kGDepth.uri, stereo::ns::kGDepth.prefix).isOk());
  EXPECT_TRUE(extended.setPropertyString(stereo::ns::kGDepth.uri, "Data", std::string(150000, 'Q')).isOk());
  std::string extendedText;
  extendedText = testsupport::textOf(extended);
  Bytes extendedBytes = testsupport::bytesOf(extendedText);
  const std::string guid = stereo::PackUtils::getMD5(testsupport::view(extendedBytes));
  stereo::XmpMeta standard = testsupport::emptyXmp();
  EXPECT_TRUE(standard.registerNamespace(stereo::ns::kSegment.uri, stereo::ns::kSegment.prefix).isOk());
  EXPECT_TRUE(standard.registerNamespace(stereo::ns::kXmpNote.uri, stereo::ns::kXmpNote.prefix).isOk());
  EXPECT_TRUE(standard.setPropertyString(stereo::ns::kSegment.uri, "SegmentX", "7").isOk());
  EXPECT_TRUE(standard.setPropertyString(stereo::ns::kXmpNote.uri, stereo::ns::kHasExtendedXmp, guid).isOk());
  std::string standardText;
  standardText = testsupport::textOf(standard);
  std::vector<Bytes> segments = {testsupport::standardXmpSegment(standardText)};
  const std::vector<Bytes> chunks = testsupport::extendedXmpSegments(guid, extendedText);
  ASSERT_GE(chunks.size(), 3u);
  segments.push_back(chunks[0]);
  segments.push_back(chunks[2]);  // the middle one is lost

  testsupport::TempDir dir;
  const std::string path = dir.file("photo.jpg");
  testsupport::writeFile(path,
                         testsupport::insertAfterSoi(testsupport::makeJpeg(32, 24, 3), segments));
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  auto damageOf = [&](auto* record) {
    using Record = std::remove_pointer_t<decltype(record)>;
    Status damage(Reason::Internal, "not set");
    const Result<std::unique_ptr<Record>> read = stereo::readRecord<Record>(*px, path, &damage);
    EXPECT_TRUE(read.isOk()) << read.status().message();
    return damage.reason();
  };
  EXPECT_EQ(damageOf(static_cast<stereo::StereoBufferInfo*>(nullptr)), Reason::Ok);
  EXPECT_EQ(damageOf(static_cast<stereo::SegmentMaskInfo*>(nullptr)), Reason::Ok);
  EXPECT_EQ(damageOf(static_cast<stereo::StereoDepthInfo*>(nullptr)), Reason::DamagedXmp);
  EXPECT_EQ(damageOf(static_cast<stereo::StereoConfigInfo*>(nullptr)), Reason::DamagedXmp);
  EXPECT_EQ(damageOf(static_cast<stereo::GoogleStereoInfo*>(nullptr)), Reason::DamagedXmp);
  std::unique_ptr<stereo::SegmentMaskInfo> segment(px->readSegmentMaskInfo(path));
  ASSERT_NE(segment, nullptr);
  EXPECT_EQ(segment->segmentX, 7);
}

TEST(FacadeApi, ARefusedPictureCaptureOrStripGivesItsReason) {
  testsupport::TempDir dir;
  const std::string path = dir.file("photo.jpg");
  const Bytes jpeg = testsupport::makeJpeg(32, 24, 2);
  testsupport::writeFile(path, jpeg);
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();

  // A picture that starts like a JPEG but has no quantisation table to take the picture from.
  Bytes noTables = {0xFF, 0xD8, 0xFF, 0xD9};
  stereo::StereoConfigInfo config;
  EXPECT_EQ(stereo::writeRecord(*px, path, config, testsupport::view(noTables)).reason(),
            Reason::BadImage);
  EXPECT_EQ(testsupport::readFile(path), jpeg);

  Bytes note = testsupport::bytesOf("not a camera JPEG");
  stereo::StereoCaptureInfo capture;
  capture.jpgBuffer = testsupport::view(note);
  EXPECT_EQ(stereo::capture(*px, capture, false).status().reason(), Reason::NotAJpeg);

  const std::string text = dir.file("notes.jpg");
  testsupport::writeFile(text, note);
  const stereo::StereoRemoval all = stereo::StereoRemoval::everything();
  EXPECT_EQ(stereo::StereoDataRemover::removeFromFile(text, all).status().reason(),
            Reason::NotAJpeg);
  EXPECT_EQ(stereo::StereoDataRemover::removeFromFile(dir.file("gone.jpg"), all).status().reason(),
            Reason::NotFound);
  EXPECT_EQ(testsupport::readFile(text), note);
}

// The facade's own results stay null and void, with the E lines callers know.
TEST(FacadeApi, TheFacadeKeepsItsNullResultAndItsLineForAPhotoThatCanNotBeRead) {
  testsupport::TempDir dir;
  const std::string path = dir.file("missing.jpg");
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  testsupport::LogCapture log;
  EXPECT_EQ(px->readStereoDepthInfo(path), nullptr);
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_ERROR, "<readStereoDepthInfo> file buffer is null"));
  EXPECT_EQ(facadeErrors(log), 1u);
}

}  // namespace
