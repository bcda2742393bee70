// The public API (ParallaxorApi.h): a photo handle from a path or from bytes, records that own
// their buffers, the locked edit, capture, export and strip, each failure with its reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FacadeFixtures.h"
#include "Parallaxor.h"
#include "ParallaxorApi.h"
#include "bytes/BufferManager.h"
#include "support/TestSupport.h"

namespace {

using stereo::OwnedRecord;
using stereo::Photo;
using stereo::Reason;
using stereo::Result;
using stereo::Status;
using testsupport::Bytes;

// What a camera hands over for one small photo, owned by the test.
struct Inputs {
  // This picture's 320 x 240 size is what the focus test's touch point is worked out from, and its
  // pixels are what the strip test expects back. The Exif segment gives the capture a JPEG that
  // already carries metadata of its own.
  Bytes camera =
      testsupport::insertAfterSoi(testsupport::makeJpeg(320, 240, 1), {testsupport::exifSegment()});
  Bytes jps = testsupport::makeJpeg(96, 27, 2);
  // Two bytes for each of 48 x 27 pixels, 2592 in all. The width and height must agree with
  // depth_buffer_size in the configuration below, as ldc's 16 x 12 must with ldc_size.
  Bytes depthBuffer = testsupport::pattern(48 * 27 * 2, 3);
  Bytes depthMap = testsupport::pattern(48 * 27, 4);
  Bytes debugBuffer = testsupport::pattern(5000, 5);
  Bytes ldc = testsupport::pattern(16 * 12 * 2, 6);
  Bytes clearImage = testsupport::makeJpeg(80, 60, 7);
  // Several tests read these numbers back, so a change here has to be carried into their
  // expectations: mask_info's 40 x 30, orientation 90, dof_level 16, the focus rectangle's right
  // edge 30, and GDepth's Near 1 and Far 8.
  Bytes config = testsupport::bytesOf(
      R"({"verify_geo_data": {"quality_level": 2}, "verify_pho_data": {"quality_level": 1},
          "JPS_size": {"width": 1920, "height": 540},
          "mask_info": {"width": 40, "height": 30, "mask": [[0, 40], [600, 20]]},
          "depth_buffer_size": {"width": 48, "height": 27, "meta_width": 24, "meta_height": 14},
          "capture_orientation": {"orientation": 90}, "dof_level": 16,
          "ldc_size": {"width": 16, "height": 12},
          "focus_roi": {"left": 10, "top": 20, "right": 30, "bottom": 40},
          "GDepth": {"Format": "RangeInverse", "Near": 1, "Far": 8}})");

  // Built anew from the members as they stand at the call, so a test that swaps an input, as the
  // one with a note for a camera JPEG does, must do it before calling this.
  stereo::StereoCaptureInfo info() {
    stereo::StereoCaptureInfo info;
    info.jpgBuffer = testsupport::view(camera);
    info.jpsBuffer = testsupport::view(jps);
    info.depthBuffer = testsupport::view(depthBuffer);
    info.depthMap = testsupport::view(depthMap);
    info.debugBuffer = testsupport::view(debugBuffer);
    info.ldcBuffer = testsupport::view(ldc);
    info.clearImage = testsupport::view(clearImage);
    info.configBuffer = testsupport::view(config);
    return info;
  }
};

// A depth photo made through the public capture, with GDepth values (for the exports).
Bytes capturedPhoto(Inputs& inputs) {
  stereo::StereoCaptureInfo info = inputs.info();
  stereo::CaptureOptions options;
  // Without this the capture would have no GDepth values to give back, and the checks of format,
  // near and far in the Google record would have nothing to find.
  options.gdepth = true;
  Result<std::vector<uint8_t>> photo = stereo::capture(info, options);
  // EXPECT is used because ASSERT returns without a value and can't stand in a function that
  // returns one. A failed capture is reported here and then gives empty bytes, which a caller can
  // test for.
  EXPECT_TRUE(photo.isOk()) << photo.status().message();
  return photo.isOk() ? photo.value() : Bytes();
}

Bytes copyOf(const stereo::StereoBuffer& buffer) { return testsupport::copyOf(buffer); }

// Unwraps a read inside a test. The result is taken by value so that the record can be moved out
// of it; a failed read is reported and gives a default record, so the test goes on to its next
// checks.
template <typename Record>
OwnedRecord<Record> valueOf(Result<OwnedRecord<Record>> read) {
  EXPECT_TRUE(read.isOk()) << read.status().message();
  return read.isOk() ? std::move(read).value() : OwnedRecord<Record>();
}

// A captured photo in a file of a temporary directory.
struct CapturedFile {
  // Members are initialised in the order they are declared, and later ones use earlier ones: jpeg
  // needs inputs, and path needs dir. Keep that order when adding a member.
  testsupport::TempDir dir;
  Inputs inputs;
  Bytes jpeg = capturedPhoto(inputs);
  std::string path = dir.file("photo.jpg");

  // The body runs after every member is set, so both the path and the captured bytes are ready to
  // be written.
  CapturedFile() { testsupport::writeFile(path, jpeg); }
};

TEST(PhotoApi, ACapturedPhotoReadsBackTheSameFromItsFileAndFromItsBytes) {
  CapturedFile file;
  Inputs& inputs = file.inputs;
  const Bytes& jpeg = file.jpeg;
  const std::string& path = file.path;
  // An empty capture would make the later comparisons meaningless, so the test stops here.
  ASSERT_FALSE(jpeg.empty());

  Result<Photo> fromPath = Photo::open(path);
  Result<Photo> fromBytes = Photo::fromBytes(jpeg);
  ASSERT_TRUE(fromPath.isOk()) << fromPath.status().message();
  ASSERT_TRUE(fromBytes.isOk()) << fromBytes.status().message();
  EXPECT_EQ(fromPath->path(), path);
  EXPECT_EQ(fromBytes->path(), "");
  // Both handles go through the same checks, so a difference between reading from a file and from
  // memory shows up under its trace name.
  for (const Photo* photo : {&fromPath.value(), &fromBytes.value()}) {
    SCOPED_TRACE(photo->path().empty() ? "bytes" : "path");
    EXPECT_EQ(Bytes(photo->data(), photo->data() + photo->size()), jpeg);
    auto buffer = valueOf(photo->readBuffer());
    EXPECT_EQ(copyOf(buffer->jpsBuffer), inputs.jps);
    // The configuration gives the mask as two pairs of numbers, while the record holds one byte
    // for each pixel: 40 x 30 = 1200.
    EXPECT_EQ(buffer->maskBuffer.size, 40u * 30u);
    auto depth = valueOf(photo->readDepth());
    // A read can succeed and still report damage, so the two are checked apart; the damaged photo
    // further down shows the other outcome.
    EXPECT_TRUE(depth.damage().isOk());
    EXPECT_EQ(copyOf(depth->depthBuffer), inputs.depthBuffer);
    EXPECT_EQ(copyOf(depth->debugBuffer), inputs.debugBuffer);
    EXPECT_EQ(depth->depthBufferWidth, 48);
    auto segment = valueOf(photo->readSegment());
    // The mask is reachable through two records, and both must give the same bytes.
    EXPECT_EQ(copyOf(segment->maskBuffer), copyOf(buffer->maskBuffer));
    auto config = valueOf(photo->readConfig());
    EXPECT_EQ(config->imageOrientation, 90);
    EXPECT_EQ(config->dofLevel, 16);
    EXPECT_EQ(copyOf(config->ldcBuffer), inputs.ldc);
    // Fatal on purpose, since the next line dereferences the pointer.
    ASSERT_NE(config->focusInfo, nullptr);
    EXPECT_EQ(config->focusInfo->focusRight, 30);
    auto google = valueOf(photo->readGoogle());
    EXPECT_EQ(copyOf(google->clearImage), inputs.clearImage);
    EXPECT_EQ(google->depthFormat, "RangeInverse");
    EXPECT_FALSE(google->depthMap.isEmpty());
  }

  const Result<stereo::VerifyLevels> levels =
      stereo::readVerifyLevels(inputs.config.data(), inputs.config.size());
  ASSERT_TRUE(levels.isOk());
  EXPECT_EQ(levels->geo, 2);
  EXPECT_EQ(levels->pho, 1);
  // The configuration names no such level, and one that is absent reads as -1, which keeps it
  // apart from a stated level of 0.
  EXPECT_EQ(levels->qavCha, -1);
  // This text is well-formed JSON, but its top level is an array and not an object, so there is
  // nowhere to look up a level by name.
  const Bytes notJson = testsupport::bytesOf("[1, 2]");
  EXPECT_EQ(stereo::readVerifyLevels(notJson.data(), notJson.size()).status().reason(),
            Reason::BadValue);
}

// Reasons of what can not be opened or captured, one row each.
TEST(PhotoApi, WhatCanNotBeOpenedOrCapturedGivesItsReason) {
  testsupport::TempDir dir;
  // A directory exists and has a path like a file's, so it must be told apart both from a missing
  // file and from an empty one.
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
  testsupport::writeFile(dir.file("empty.jpg"), Bytes());
  const struct {
    const char* name;
    Reason reason;
  } files[] = {{"missing.jpg", Reason::NotFound},
               {"folder", Reason::NotRegularFile},
               {"empty.jpg", Reason::EmptyFile}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(Photo::open(dir.file(f.name)).status().reason(), f.reason);
  }
  EXPECT_EQ(Photo::fromBytes(Bytes()).status().reason(), Reason::EmptyFile);
  // A null pointer counts as empty even when the size given with it is 10; the size alone must not
  // lead to a read.
  EXPECT_EQ(Photo::fromBytes(nullptr, 10).status().reason(), Reason::EmptyFile);

  Inputs inputs;
  // Only the camera picture is replaced. The other inputs stay valid, so the refusal can come from
  // nothing else.
  inputs.camera = testsupport::bytesOf("a note, not a camera JPEG");
  stereo::StereoCaptureInfo info = inputs.info();
  EXPECT_EQ(stereo::capture(info).status().reason(), Reason::NotAJpeg);
}

// Each record's buffers are its own: they outlive the photo, the facade objects destroyed on the
// reading thread (whose pool rule frees that thread's buffers), and are read on another thread.
// The API's calls, for their part, leave a camera caller's facade records alone.
TEST(PhotoApi, RecordsOwnTheirBuffersBeyondThePhotoAndThreadThatReadThem) {
  CapturedFile file;
  Inputs& inputs = file.inputs;
  const std::string& path = file.path;

  android::sp<stereo::Parallaxor> camera = new stereo::Parallaxor();
  // The facade returns a plain pointer that the caller has to delete, hence the unique_ptr. The
  // record is kept to the end of the test to see whether the API calls disturb it.
  std::unique_ptr<stereo::StereoDepthInfo> cameraDepth(camera->readStereoDepthInfo(path));
  ASSERT_NE(cameraDepth, nullptr);
  const uint64_t cameraPool = stereo::BufferManager::ownerSlabBytes(camera.get());
  // The closing comparison of pool sizes proves something only if the camera object holds bytes to
  // begin with; 0 equal to 0 would pass for no reason.
  ASSERT_GT(cameraPool, 0u);

  // Declared outside the thread so that they outlive the Photo, which is destroyed when the
  // reader's lambda returns.
  OwnedRecord<stereo::StereoBufferInfo> buffer;
  OwnedRecord<stereo::StereoDepthInfo> depth;
  OwnedRecord<stereo::StereoConfigInfo> config;
  OwnedRecord<stereo::GoogleStereoInfo> google;
  std::thread reader([&] {
    Result<Photo> photo = Photo::open(path);
    // A fatal failure here returns from the lambda only, not from the test. The records would then
    // stay as they were declared.
    ASSERT_TRUE(photo.isOk());
    buffer = valueOf(photo->readBuffer());
    depth = valueOf(photo->readDepth());
    config = valueOf(photo->readConfig());
    google = valueOf(photo->readGoogle());
    android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
    // The facade's record is deleted while px is still alive; px itself goes at the end of the
    // lambda. Both happen after the four API records were read, so their buffers live through the
    // clean-up on this thread.
    delete px->readStereoDepthInfo(path);
  });
  // The records are written through references, so no other thread may touch them until the reader
  // has finished.
  reader.join();
  // The depth record is checked through its new owner from here on, which shows that its buffers
  // also survive a move.
  OwnedRecord<stereo::StereoDepthInfo> moved = std::move(depth);
  {
    // This runs on the thread that holds the camera's record, and the block ends the photo's life
    // before the pool is measured again.
    Result<Photo> onThisThread = Photo::open(path);
    ASSERT_TRUE(onThisThread.isOk());
    EXPECT_TRUE(onThisThread->readDepth().isOk());
    EXPECT_TRUE(onThisThread->strip().isOk());
  }

  std::thread user([&] {
    EXPECT_EQ(copyOf(buffer->jpsBuffer), inputs.jps);
    EXPECT_EQ(copyOf(moved->depthBuffer), inputs.depthBuffer);
    EXPECT_EQ(copyOf(moved->debugBuffer), inputs.debugBuffer);
    EXPECT_EQ(copyOf(config->ldcBuffer), inputs.ldc);
    EXPECT_EQ(copyOf(google->clearImage), inputs.clearImage);
  });
  user.join();
  // The size shows that nothing was freed; the comparison of bytes after it shows that the
  // contents were not overwritten either.
  EXPECT_EQ(stereo::BufferManager::ownerSlabBytes(camera.get()), cameraPool)
      << "the API's calls on this thread freed a facade record's buffers";
  EXPECT_EQ(copyOf(cameraDepth->depthBuffer), inputs.depthBuffer);
}

TEST(PhotoApi, ALockedEditChangesTheNamedFieldsAndKeepsEveryOtherWritersChange) {
  CapturedFile file;
  Inputs& inputs = file.inputs;
  const std::string& path = file.path;

  // Two handles of one file, each editing its own field many times: no change is lost.
  constexpr int kRounds = 8;
  // Each thread opens its own handle, whose bytes are out of date as soon as the other thread
  // writes. An edit that started from those bytes would put back the other field's old value, so
  // each edit has to start from the file as it is under the lock.
  auto writer = [&](std::function<void(stereo::StereoDepthInfo&, int)> set) {
    Result<Photo> photo = Photo::open(path);
    ASSERT_TRUE(photo.isOk());
    for (int i = 1; i <= kRounds; ++i) {
      const Status edited = photo->editDepth([&](stereo::StereoDepthInfo& d) {
        set(d, i);
        return Status::ok();
      });
      // Stops this writer alone at its first failed edit; the other thread runs on, and the final
      // values then show the missing rounds.
      ASSERT_TRUE(edited.isOk()) << edited.message();
    }
  };
  std::thread x(writer, [](stereo::StereoDepthInfo& d, int i) { d.touchCoordXLast = 100 + i; });
  std::thread y(writer, [](stereo::StereoDepthInfo& d, int i) { d.touchCoordYLast = 200 + i; });
  x.join();
  y.join();

  Result<Photo> photo = Photo::open(path);
  ASSERT_TRUE(photo.isOk());
  auto depth = valueOf(photo->readDepth());
  // The last round has i = 8, so the two fields end at 108 and 208. A lost update would leave one
  // of them at a lower or its original value.
  EXPECT_EQ(depth->touchCoordXLast, 100 + kRounds);
  EXPECT_EQ(depth->touchCoordYLast, 200 + kRounds);
  EXPECT_EQ(copyOf(depth->depthBuffer), inputs.depthBuffer);

  // The handle that edits holds the new file afterwards; a refused change leaves the file.
  ASSERT_TRUE(photo
                  ->editSegment([](stereo::SegmentMaskInfo& s) {
                    s.segmentX = 7;
                    return Status::ok();
                  })
                  .isOk());
  // Read through the same handle without opening it again, so the handle must have taken over the
  // bytes it wrote.
  EXPECT_EQ(valueOf(photo->readSegment())->segmentX, 7);
  EXPECT_EQ(Bytes(photo->data(), photo->data() + photo->size()), testsupport::readFile(path));
  const Bytes before = testsupport::readFile(path);
  // The callback changes the record first and then returns an error. The change is dropped with
  // the record, and the callback's own reason reaches the caller.
  const Status refused = photo->editConfig([](stereo::StereoConfigInfo& c) {
    c.dofLevel = 3;
    return Status(Reason::BadValue, "no such level");
  });
  EXPECT_EQ(refused.reason(), Reason::BadValue);
  EXPECT_EQ(testsupport::readFile(path), before);

  // A new picture that does not decode is refused; one that does replaces the stored one.
  Bytes cut = testsupport::makeJpeg(320, 240, 9);
  // Half of the bytes still start like a JPEG but lack the end of the picture, so the refusal is
  // BadImage and not NotAJpeg.
  cut.resize(cut.size() / 2);
  // The callback agrees to the edit, which leaves the new picture as the only ground for refusal.
  EXPECT_EQ(photo->editConfig([](stereo::StereoConfigInfo&) { return Status::ok(); }, cut).reason(),
            Reason::BadImage);
  EXPECT_EQ(testsupport::readFile(path), before);

  // A photo made from bytes has no file to lock and rewrite, so even an edit that changes nothing
  // is Unsupported.
  Result<Photo> inMemory = Photo::fromBytes(before);
  ASSERT_TRUE(inMemory.isOk());
  EXPECT_EQ(inMemory->editDepth([](stereo::StereoDepthInfo&) { return Status::ok(); }).reason(),
            Reason::Unsupported);
}

namespace {

// Every marker segment but the standard XMP packet's (in order of their bytes: a rewrite puts the
// XMP segments first), and the bytes from the scan on: what a focus edit must keep as they were.
std::vector<Bytes> allButTheStandardPacket(const Bytes& jpeg) {
  std::vector<Bytes> kept;
  // Counting starts behind the two bytes of the start-of-image marker.
  size_t scan = 2;
  for (const facadetest::Segment& s : facadetest::segmentsOf(jpeg)) {
    // Each segment takes two marker bytes, two length bytes and its payload: after one with a
    // payload of 16, scan is 2 + 4 + 16 = 22. The sum is taken before the skip below, because a
    // packet left out of the list still fills its place in the file.
    scan += 4 + s.payload.size();
    // Exif and XMP share the marker 0xFFE1, so the signature at the start of the payload has to
    // decide.
    if (s.marker == 0xFFE1 &&
        facadetest::startsWith(s.payload, stereo::layout::kStandardXmpSignature)) {
      continue;
    }
    kept.push_back(s.payload);
  }
  std::sort(kept.begin(), kept.end());
  // Added after the sort, so the picture data stays the last element and is compared with picture
  // data. The min keeps the range valid if the counted lengths run past the end of the file.
  kept.emplace_back(jpeg.begin() + static_cast<long>(std::min(scan, jpeg.size())), jpeg.end());
  return kept;
}

// Sets the three focus values and agrees to whatever was asked, so a refusal of a bad point comes
// from editFocus after the callback. x and y are fractions of the picture's width and height.
Status focusAt(Photo& photo, double x, double y) {
  return photo.editFocus([&](stereo::GoogleStereoInfo& g) {
    g.focusFocalPointX = x;
    g.focusFocalPointY = y;
    g.focusFocalDistance = 3.5;
    return Status::ok();
  });
}

}  // namespace

// A gallery moves the focus after capture: GFocus and the refocus configuration's touch point
// change together; the depth map, the extended packet, every section and the picture keep their
// bytes, and nothing the photo did not hold is written.
TEST(PhotoApi, AFocusEditMovesGFocusAndTheTouchPointAndKeepsEveryOtherStore) {
  CapturedFile file;
  Result<Photo> photo = Photo::open(file.path);
  ASSERT_TRUE(photo.isOk());
  // Read before the edit and owned by the test, so it can serve as the old state after the file
  // has been rewritten.
  const auto config = valueOf(photo->readConfig());
  const Status edited = focusAt(*photo, 0.25, 0.75);
  ASSERT_TRUE(edited.isOk()) << edited.message();
  const Bytes after = testsupport::readFile(file.path);
  EXPECT_EQ(allButTheStandardPacket(after), allButTheStandardPacket(file.jpeg));
  const auto google = valueOf(photo->readGoogle());
  EXPECT_EQ(google->focusFocalPointX, 0.25);
  EXPECT_EQ(google->focusFocalPointY, 0.75);
  EXPECT_EQ(google->focusFocalDistance, 3.5);
  EXPECT_EQ(google->depthNear, 1);
  EXPECT_EQ(google->depthFar, 8);
  // The configuration states no input image: the touch point is in the 320 x 240 picture.
  const auto moved = valueOf(photo->readConfig());
  // 0.25 x 320 = 80 across and 0.75 x 240 = 180 down.
  EXPECT_EQ(moved->touchCoordX1st, 80);
  EXPECT_EQ(moved->touchCoordY1st, 180);
  EXPECT_EQ(moved->dofLevel, config->dofLevel);
  EXPECT_EQ(moved->jpsWidth, config->jpsWidth);

  // Out of range: refused with the file left as it was.
  const Bytes before = testsupport::readFile(file.path);
  // One value above 1, one below 0, and a NaN, which compares false with both limits and so slips
  // through a check that only asks whether a value is too small or too large.
  for (const auto& point :
       {std::make_pair(1.5, 0.5), std::make_pair(0.5, -0.1), std::make_pair(std::nan(""), 0.5)}) {
    EXPECT_EQ(focusAt(*photo, point.first, point.second).reason(), Reason::BadValue);
  }
  EXPECT_EQ(photo
                ->editFocus([](stereo::GoogleStereoInfo& g) {
                  g.focusBlurAtInfinity = -1;
                  return Status::ok();
                })
                .reason(),
            Reason::BadValue);
  // One comparison covers all four refusals above, since any write among them would have changed
  // the file.
  EXPECT_EQ(testsupport::readFile(file.path), before);

  // A Dynamic Depth photo holds no GDepth values: the edit writes none, and its items stay.
  stereo::ExportOptions options;
  // Leaves the GDepth values out of the export, so that finding GDepth in the packet afterwards
  // could only mean that the edit wrote it.
  options.keepLegacy = false;
  Result<stereo::Converted> dd = photo->toDynamicDepth(options);
  ASSERT_TRUE(dd.isOk()) << dd.status().message();
  const std::string ddPath = file.dir.file("dd.jpg");
  // The export is only bytes in memory, and an edit needs a file.
  testsupport::writeFile(ddPath, dd->bytes);
  Result<Photo> exported = Photo::open(ddPath);
  ASSERT_TRUE(exported.isOk());
  ASSERT_TRUE(focusAt(*exported, 0.5, 0.5).isOk());
  const Bytes ddAfter = testsupport::readFile(ddPath);
  EXPECT_EQ(facadetest::standardPacketOf(ddAfter).find("GDepth"), std::string::npos);
  EXPECT_EQ(allButTheStandardPacket(ddAfter), allButTheStandardPacket(dd->bytes));
  EXPECT_EQ(valueOf(exported->readGoogle())->focusFocalPointX, 0.5);
}

TEST(PhotoApi, ADamagedOrForeignPhotoGivesTheReasonOfEachCall) {
  testsupport::TempDir dir;
  const Bytes damaged = facadetest::withDamagedPacket(testsupport::makeJpeg(32, 24, 1));
  const std::string path = dir.file("damaged.jpg");
  testsupport::writeFile(path, damaged);
  Result<Photo> photo = Photo::open(path);
  ASSERT_TRUE(photo.isOk());
  // The damage does not make the read fail: the record comes back and carries the reason with it.
  auto depth = valueOf(photo->readDepth());
  EXPECT_EQ(depth.damage().reason(), Reason::DamagedXmp);
  // An edit is stricter than a read. Writing a new packet over one that can't be parsed would lose
  // what it held, so the file keeps its bytes.
  EXPECT_EQ(photo
                ->editDepth([](stereo::StereoDepthInfo& d) {
                  d.touchCoordXLast = 1;
                  return Status::ok();
                })
                .reason(),
            Reason::DamagedXmp);
  EXPECT_EQ(testsupport::readFile(path), damaged);

  // A file of another kind opens (its records are empty), and nothing is written into it.
  const std::string text = dir.file("note.jpg");
  const Bytes note = testsupport::bytesOf("a note");
  testsupport::writeFile(text, note);
  // Opening asks only for a regular file with content; whether it is a JPEG comes up when a call
  // needs to rewrite it.
  Result<Photo> foreign = Photo::open(text);
  ASSERT_TRUE(foreign.isOk());
  auto none = valueOf(foreign->readDepth());
  EXPECT_TRUE(none.damage().isOk());
  EXPECT_TRUE(none->depthBuffer.isEmpty());
  EXPECT_EQ(foreign->editDepth([](stereo::StereoDepthInfo&) { return Status::ok(); }).reason(),
            Reason::NotAJpeg);
  EXPECT_EQ(foreign->strip().status().reason(), Reason::NotAJpeg);
  EXPECT_EQ(foreign->toDynamicDepth().status().reason(), Reason::Unsupported);
  EXPECT_EQ(testsupport::readFile(text), note);
}

TEST(PhotoApi, ExportGoesToDynamicDepthAndBack) {
  Inputs inputs;
  Result<Photo> photo = Photo::fromBytes(capturedPhoto(inputs));
  ASSERT_TRUE(photo.isOk());
  stereo::ExportOptions lossless;
  lossless.profile = stereo::ExportOptions::Profile::Lossless;
  // With the older values gone, the depth read back from the export has to come from the Dynamic
  // Depth container.
  lossless.keepLegacy = false;
  Result<stereo::Converted> dd = photo->toDynamicDepth(lossless);
  ASSERT_TRUE(dd.isOk()) << dd.status().message();
  EXPECT_GT(dd->bytes.size(), photo->size()) << "the appended depth map";

  // Without its GDepth values, the Dynamic Depth photo still gives its depth to the reader.
  Result<Photo> exported = Photo::fromBytes(dd->bytes);
  ASSERT_TRUE(exported.isOk());
  auto original = valueOf(photo->readGoogle());
  auto imported = valueOf(exported->readGoogle());
  // Compared with what the original photo reads as, not with the capture's input, so the test
  // covers the conversion alone.
  EXPECT_EQ(copyOf(imported->depthMap), copyOf(original->depthMap));

  Result<stereo::Converted> back = exported->toGDepth();
  ASSERT_TRUE(back.isOk()) << back.status().message();
  Result<Photo> gdepth = Photo::fromBytes(back->bytes);
  ASSERT_TRUE(gdepth.isOk());
  auto restored = valueOf(gdepth->readGoogle());
  EXPECT_EQ(copyOf(restored->depthMap), copyOf(original->depthMap));
  // The format has to survive both conversions, as the depth values can't be interpreted without
  // it.
  EXPECT_EQ(restored->depthFormat, "RangeInverse");
  EXPECT_EQ(photo->toGDepth().status().reason(), Reason::Unsupported)
      << "a photo without a Dynamic Depth container has nothing to convert back";
}

TEST(PhotoApi, StripGivesBackTheCameraJpegAndStripFileRewritesThePhoto) {
  CapturedFile file;
  Inputs& inputs = file.inputs;
  const Bytes& jpeg = file.jpeg;
  const std::string& path = file.path;
  Result<Photo> photo = Photo::open(path);
  ASSERT_TRUE(photo.isOk());

  Result<stereo::Stripped> stripped = photo->strip();
  ASSERT_TRUE(stripped.isOk()) << stripped.status().message();
  EXPECT_GT(stripped->removed, 0);
  EXPECT_LT(stripped->bytes.size(), jpeg.size());
  EXPECT_EQ(testsupport::readFile(path), jpeg) << "strip() leaves the file";
  Result<Photo> camera = Photo::fromBytes(stripped->bytes);
  ASSERT_TRUE(camera.isOk());
  EXPECT_TRUE(valueOf(camera->readDepth())->depthBuffer.isEmpty());
  // The decoded pixels are compared, so the test does not require the stripped file to equal the
  // camera's byte for byte.
  EXPECT_EQ(testsupport::decodeJpeg(stripped->bytes), testsupport::decodeJpeg(inputs.camera));

  Result<int> removed = photo->stripFile();
  ASSERT_TRUE(removed.isOk()) << removed.status().message();
  // strip() and stripFile() start from the same photo and must agree, in the count here and in the
  // bytes below.
  EXPECT_EQ(removed.value(), stripped->removed);
  EXPECT_EQ(testsupport::readFile(path), stripped->bytes);
  // The handle must follow its file, or later reads would still show the records that were
  // removed.
  EXPECT_EQ(Bytes(photo->data(), photo->data() + photo->size()), stripped->bytes);
}

// The Exif orientation of the picture, in either byte order; what states none (or no valid
// value) reads as 1.
TEST(PhotoApi, APictureSizeCarriesTheExifOrientation) {
  auto exif = [](bool little, uint16_t value) {
    // For orientation 6, hi is 0 and lo is 6. The little-endian form writes lo first and the other
    // hi first, so a reader that ignored the byte order would see 1536.
    const uint8_t hi = static_cast<uint8_t>(value >> 8), lo = static_cast<uint8_t>(value);
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes tiff = little ? Bytes{'I', 'I', 0x2A, 0, 8, 0,  0,  0, 1, 0, 0x12, 0x01, 3,
                                      0,   1,   0,    0, 0, lo, hi, 0, 0, 0, 0,    0,    0}
                              : Bytes{'M', 'M', 0, 0x2A, 0, 0,  0,  8, 0, 1, 0x01, 0x12, 0,
                                      3,   0,   0, 0,    1, hi, lo, 0, 0, 0, 0,    0,    0};
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    return testsupport::segment(0xFFE1, payload);
  };
  const Bytes picture = testsupport::makeJpeg(64, 48, 1);
  const struct {
    std::vector<Bytes> segments;
    int orientation;
  } cases[] = {
      {{}, 1},
      {{testsupport::exifSegment()}, 1},
      {{exif(true, 6)}, 6},
      {{exif(false, 8)}, 8},
      {{exif(true, 9)}, 1},
  };
  for (const auto& c : cases) {
    Result<Photo> photo = Photo::fromBytes(testsupport::insertAfterSoi(picture, c.segments));
    ASSERT_TRUE(photo.isOk());
    const Result<stereo::PictureSize> size = photo->readPictureSize();
    ASSERT_TRUE(size.isOk()) << size.status().message();
    // Orientations 6 and 8 stand for a quarter turn, yet the size stays 64 x 48: it is the stored
    // picture's, and turning it is left to the caller.
    EXPECT_EQ(size->width, 64);
    EXPECT_EQ(size->height, 48);
    EXPECT_EQ(size->orientation, c.orientation);
  }
}

}  // namespace
