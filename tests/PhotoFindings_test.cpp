// The API's look into a photo and its helpers (ParallaxorFindings.h, ParallaxorFields.h,
// ParallaxorFiles.h): check's findings at their offsets, the layout, where each record was found,
// fields by name, strip by record or buffer field, and the atomic write without replacement.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ParallaxorApi.h"
#include "ParallaxorFields.h"
#include "ParallaxorFiles.h"
#include "format/JpegSegments.h"
#include "support/DepthScene.h"
#include "support/TestSupport.h"

namespace {

using stereo::Finding;
using stereo::Photo;
using stereo::Reason;
using stereo::RecordKind;
using stereo::Result;
using stereo::StoreState;
using testsupport::Bytes;

// A small depth photo made through the public capture.
Bytes capturedPhoto() {
  Bytes camera = testsupport::makeJpeg(160, 120, 1);
  Bytes depthBuffer = testsupport::pattern(48 * 27 * 2, 3);
  Bytes debugBuffer = testsupport::pattern(5000, 5);
  Bytes jps = testsupport::makeJpeg(96, 27, 2);
  Bytes config = testsupport::bytesOf(
      R"({"depth_buffer_size": {"width": 48, "height": 27, "meta_width": 24, "meta_height": 14},
          "JPS_size": {"width": 96, "height": 27}, "focus_roi": {"left": 1, "top": 2}})");
  stereo::StereoCaptureInfo info;
  info.jpgBuffer = testsupport::view(camera);
  info.jpsBuffer = testsupport::view(jps);
  info.depthBuffer = testsupport::view(depthBuffer);
  info.debugBuffer = testsupport::view(debugBuffer);
  info.configBuffer = testsupport::view(config);
  stereo::CaptureOptions options;
  // The findings test relies on this: with no GDepth values written, the Google record must have
  // no store that is found and no field that is held.
  options.gdepth = false;
  Result<std::vector<uint8_t>> photo = stereo::capture(info, options);
  EXPECT_TRUE(photo.isOk()) << photo.status().message();
  return photo.isOk() ? photo.value() : Bytes();
}

// For bytes that are expected to open, so never empty ones: the value is moved out even after the
// expectation has failed.
Photo photoOf(const Bytes& bytes) {
  Result<Photo> photo = Photo::fromBytes(bytes);
  EXPECT_TRUE(photo.isOk()) << photo.status().message();
  return std::move(photo).value();
}

// Findings of a lower severity are not counted, so a sound photo may still have some.
size_t errorsIn(const std::vector<Finding>& findings) {
  size_t errors = 0;
  for (const Finding& f : findings) errors += f.severity == Finding::Severity::Error ? 1 : 0;
  return errors;
}

// The pointer leads into the holdings passed in, so callers keep those in a local variable for as
// long as they use it. A store that isn't listed gives null, hence the ASSERT_NE before each
// dereference.
const StoreState* storeNamed(const stereo::Holdings& holdings, const std::string& name) {
  for (const StoreState& s : holdings.stores) {
    if (s.store == name) return &s;
  }
  return nullptr;
}

// A photo handle walks its segments once: its record reads and every holdings query after
// them take what that walk found, and a strip of its file walks the new bytes anew.
TEST(PhotoFindings, HoldingsOfAnOpenedPhotoTakeTheWalkOfItsRead) {
  testsupport::TempDir dir;
  const std::string path = dir.file("photo.jpg");
  testsupport::writeFile(path, capturedPhoto());
  Result<Photo> opened = Photo::open(path);
  ASSERT_TRUE(opened.isOk()) << opened.status().message();
  Photo photo = std::move(opened).value();
  // The counter belongs to the thread and keeps what earlier tests added, so only differences
  // between two readings mean anything.
  const uint64_t before = stereo::walksOnThisThread();
  Result<stereo::OwnedRecord<stereo::StereoDepthInfo>> depth = photo.readDepth();
  ASSERT_TRUE(depth.isOk()) << depth.status().message();
  const uint64_t read = stereo::walksOnThisThread();
  EXPECT_EQ(read - before, 1u) << "the read walks the photo once";
  // Holdings can be asked for with a record already read or with a kind alone. Both ways are
  // tried, since neither may cost another walk.
  const stereo::Holdings byRecord = photo.holdings(&depth->get());
  const stereo::Holdings byKind = photo.holdings(RecordKind::Buffer);
  // A read of a different record also counts as a query here and has to use the walk already made.
  EXPECT_TRUE(photo.readSegment().isOk());
  EXPECT_EQ(stereo::walksOnThisThread(), read) << "no query walks the photo again";
  EXPECT_TRUE(byRecord.holds("depthBuffer"));
  ASSERT_NE(storeNamed(byKind, "JPSDATA"), nullptr);
  EXPECT_EQ(storeNamed(byKind, "JPSDATA")->state, StoreState::State::Found);

  stereo::StripSelection depthOnly;
  depthOnly.records = {RecordKind::Depth};
  Result<int> stripped = photo.stripFile(depthOnly);
  ASSERT_TRUE(stripped.isOk()) << stripped.status().message();
  // The same handle is asked after its file was rewritten. An answer from the earlier walk would
  // still list the depth stores as found.
  EXPECT_TRUE(photo.holdings(RecordKind::Depth).named(StoreState::State::Found).empty());
  const stereo::Holdings kept = photo.holdings(RecordKind::Buffer);
  ASSERT_NE(storeNamed(kept, "JPSDATA"), nullptr);
  EXPECT_EQ(storeNamed(kept, "JPSDATA")->state, StoreState::State::Found);

  // The same for the Google record of a Dynamic Depth photo, whose depth map the read and the
  // holdings take from the container the packets describe.
  const testsupport::DepthCodingCase coding{"RangeInverse", 1, 8, 8};
  Bytes exported;
  for (const testsupport::SceneStage& stage :
       testsupport::sceneStages(testsupport::captureDepthScene(coding), coding)) {
    // Takes the first stage that holds Dynamic Depth; once exported is filled, later stages are
    // passed over.
    if (stage.dynamicDepth && exported.empty()) exported = stage.photo;
  }
  ASSERT_FALSE(exported.empty());
  const Photo container = photoOf(exported);
  const uint64_t beforeGoogle = stereo::walksOnThisThread();
  Result<stereo::OwnedRecord<stereo::GoogleStereoInfo>> google = container.readGoogle();
  ASSERT_TRUE(google.isOk()) << google.status().message();
  const uint64_t readGoogle = stereo::walksOnThisThread();
  EXPECT_EQ(readGoogle - beforeGoogle, 1u) << "the Google read walks the photo once";
  const stereo::Holdings googleByRecord = container.holdings(&google->get());
  const stereo::Holdings googleByKind = container.holdings(RecordKind::Google);
  // The depth map is read on its own as well, inside the counted span, so it too must come without
  // a new walk.
  EXPECT_TRUE(container.readDepthMap().isOk());
  EXPECT_EQ(stereo::walksOnThisThread(), readGoogle) << "no Google query walks the photo again";
  EXPECT_FALSE(google->get().depthMap.isEmpty());
  for (const stereo::Holdings& h : {googleByRecord, googleByKind}) {
    EXPECT_TRUE(h.holds("depthMap"));
    ASSERT_NE(storeNamed(h, "Dynamic Depth items"), nullptr);
    EXPECT_EQ(storeNamed(h, "Dynamic Depth items")->state, StoreState::State::Found);
  }
}

TEST(PhotoFindings, ADamagedSectionIsAnErrorAtItsSegmentAndADamagedStoreOfItsRecord) {
  Bytes jpeg = capturedPhoto();
  const Photo sound = photoOf(jpeg);
  EXPECT_EQ(errorsIn(sound.check()), 0u);
  const stereo::PhotoLayout layout = sound.layout();
  EXPECT_EQ(layout.fileSize, jpeg.size());
  EXPECT_GT(layout.sosOffset, 0);
  EXPECT_TRUE(layout.standardXmp.present && layout.standardXmp.parsed);
  // Stands for not found, since 0 would be a possible offset.
  int64_t depthAt = -1;
  for (const stereo::PhotoLayout::Segment& s : layout.segments) {
    // Only the first DEPTHBF segment is kept, because the section's total that is altered below
    // stands at its start.
    if (s.type == "DEPTHBF" && depthAt < 0) depthAt = s.offset;
  }
  ASSERT_GE(depthAt, 0) << "the capture stores the depth buffer in DEPTHBF";
  const stereo::Holdings held = sound.holdings(RecordKind::Depth);
  ASSERT_NE(storeNamed(held, "DEPTHBF"), nullptr);
  EXPECT_EQ(storeNamed(held, "DEPTHBF")->state, StoreState::State::Found);
  EXPECT_TRUE(held.holds("depthBuffer"));
  const stereo::Holdings google = sound.holdings(RecordKind::Google);
  EXPECT_TRUE(google.named(StoreState::State::Found).empty()) << "a capture without GDepth";
  EXPECT_TRUE(google.fields.empty()) << "a default is no data the photo holds";

  // The section's declared total (its payload's first four bytes, behind marker and length)
  // one byte more than its types' sections carry.
  jpeg[static_cast<size_t>(depthAt) + 4 + 3] ^= 0x01;
  const Photo cut = photoOf(jpeg);
  bool foundAtSection = false;
  for (const Finding& f : cut.check()) {
    // The results are gathered over the whole list, as the altered total may lead to other
    // findings too; one error at this offset is enough.
    foundAtSection |= f.severity == Finding::Severity::Error && f.offset == depthAt;
  }
  EXPECT_TRUE(foundAtSection);
  const stereo::Holdings holdings = cut.holdings(RecordKind::Depth);
  const StoreState* damaged = storeNamed(holdings, "DEPTHBF");
  ASSERT_NE(damaged, nullptr);
  EXPECT_EQ(damaged->state, StoreState::State::Damaged);
  // A damaged store has to say why, or a user could not tell what is wrong with it.
  EXPECT_FALSE(damaged->why.empty());
}

TEST(PhotoFindings, FieldsByNameSetWhatTheyNameAndSayWhyTheyRefuse) {
  stereo::StereoDepthInfo depth;
  stereo::StereoConfigInfo config;
  // The field refers to a member of depth and does not copy it: setting it below changes depth
  // itself, which therefore has to outlive the field.
  Result<stereo::Field> touch = stereo::settableField(&depth, "touchCoordXLast", false);
  ASSERT_TRUE(touch.isOk()) << touch.status().message();
  EXPECT_TRUE(stereo::setFieldFromText(*touch, "120").isOk());
  EXPECT_EQ(depth.touchCoordXLast, 120);
  EXPECT_EQ(stereo::fieldText(*touch), "120");
  // The whole text must be a number. Reading the leading 12 and dropping the x would store a value
  // nobody asked for.
  EXPECT_EQ(stereo::setFieldFromText(*touch, "12x").reason(), Reason::BadValue);
  EXPECT_EQ(depth.touchCoordXLast, 120) << "a refused text leaves the value";

  Result<stereo::Field> face = stereo::settableField(&config, "fdInfoArray[1].faceTop", false);
  ASSERT_TRUE(face.isOk()) << face.status().message();
  ASSERT_NE(config.fdInfoArray, nullptr);
  // Index 1 needs two entries, so asking for the field turns the null array into one of size 2
  // before any value is set.
  EXPECT_EQ(config.fdInfoArray->size(), 2u) << "the missing faces are made, zeroed";

  // Each row is refused with BadValue, so the misuse is what tells a caller more: a buffer named
  // as a plain field, or a plain field named as a buffer. None means that the name itself does not
  // lead to a field.
  const struct {
    stereo::RecordRef record;
    const char* name;
    bool buffer;
    stereo::FieldMisuse misuse;
  } refused[] = {
      {&depth, "depthBuffer", false, stereo::FieldMisuse::IsBuffer},
      {&depth, "touchCoordXLast", true, stereo::FieldMisuse::NotBuffer},
      {&depth, "noSuchField", false, stereo::FieldMisuse::None},
      {&config, "fdInfoArray[3].faceTop", false, stereo::FieldMisuse::None},
      {&config, "focusInfo.noSuchMember", false, stereo::FieldMisuse::None},
  };
  for (const auto& r : refused) {
    const Result<stereo::Field> field = stereo::settableField(r.record, r.name, r.buffer);
    EXPECT_FALSE(field.isOk()) << r.name;
    EXPECT_EQ(field.status().reason(), Reason::BadValue) << r.name;
    EXPECT_EQ(stereo::fieldMisuse(r.record, r.name, r.buffer), r.misuse) << r.name;
  }
  // Looking up a field can create what is missing on the way, as the faces above show, so the name
  // must be checked before anything is made.
  EXPECT_EQ(config.focusInfo, nullptr) << "an unknown focus member creates no focus record";
}

TEST(PhotoFindings, StripTakesOnlyTheNamedRecordsOrBuffer) {
  const Bytes jpeg = capturedPhoto();
  const Photo photo = photoOf(jpeg);

  stereo::StripSelection debugOnly;
  // A buffer is named by its record kind and its field, which takes out less than naming the whole
  // record does.
  debugOnly.buffers.emplace_back(RecordKind::Depth, "debugBuffer");
  Result<stereo::Stripped> noDebug = photo.strip(debugOnly);
  ASSERT_TRUE(noDebug.isOk()) << noDebug.status().message();
  // The photo here is a temporary that ends with the statement; the record can be used afterwards
  // because it owns its buffers.
  Result<stereo::OwnedRecord<stereo::StereoDepthInfo>> depth = photoOf(noDebug->bytes).readDepth();
  ASSERT_TRUE(depth.isOk());
  EXPECT_TRUE((*depth)->debugBuffer.isEmpty());
  EXPECT_FALSE((*depth)->depthBuffer.isEmpty()) << "the rest of the record stays";

  stereo::StripSelection depthRecord;
  depthRecord.records.push_back(RecordKind::Depth);
  Result<stereo::Stripped> noDepth = photo.strip(depthRecord);
  ASSERT_TRUE(noDepth.isOk()) << noDepth.status().message();
  const Photo stripped = photoOf(noDepth->bytes);
  EXPECT_TRUE(stripped.holdings(RecordKind::Depth).named(StoreState::State::Found).empty());
  EXPECT_FALSE(stripped.holdings(RecordKind::Buffer).named(StoreState::State::Found).empty())
      << "the buffer record's JPS stays";

  stereo::StripSelection notABuffer;
  // The field exists but is no buffer. The selection is refused, where ignoring it would look like
  // a strip that succeeded.
  notABuffer.buffers.emplace_back(RecordKind::Depth, "touchCoordXLast");
  EXPECT_EQ(photo.strip(notABuffer).status().reason(), Reason::BadValue);
}

// Lists a directory without its two dot entries. The order is whatever readdir gives, so comparing
// with a list is sound only for a single name; a directory that can't be opened gives an empty
// list.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

TEST(PhotoFindings, AWriteThatMayNotReplaceKeepsTheFileThereAndLeavesNoTemporary) {
  testsupport::TempDir dir;
  const std::string path = dir.file("out.jpg");
  const Bytes first = testsupport::pattern(100, 1);
  const Bytes second = testsupport::pattern(200, 2);
  stereo::WriteOptions once;
  // With replace off, the first write succeeds because nothing is at the path, and the second,
  // with the same options, meets the file the first one made.
  once.replace = false;
  once.sync = false;
  ASSERT_TRUE(stereo::writeFileAtomically(path, first.data(), first.size(), once).isOk());
  EXPECT_EQ(testsupport::readFile(path), first);

  const stereo::Status refused =
      stereo::writeFileAtomically(path, second.data(), second.size(), once);
  EXPECT_EQ(refused.reason(), Reason::BadValue);
  // BadValue also stands for other refusals, so the detail is what tells a caller that the name
  // was taken.
  EXPECT_EQ(refused.detail(), "already exists");
  EXPECT_EQ(testsupport::readFile(path), first);
  // A temporary left behind by the refused write would appear as a second name.
  EXPECT_EQ(namesIn(dir.file("")), std::vector<std::string>{"out.jpg"});

  // Set explicitly, so the expected bits don't depend on the umask of the test run.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // The default options allow replacement. The new contents must arrive while the mode stays that
  // of the file they replace.
  ASSERT_TRUE(stereo::writeFileAtomically(path, second.data(), second.size()).isOk());
  EXPECT_EQ(testsupport::readFile(path), second);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // st_mode also holds the file type, which the mask 0777 removes before the comparison.
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permission bits";
}

}  // namespace
