// What other phones put behind the picture (an MPF second image, a Motion Photo video) survives
// every write of the library: the trailer byte for byte, every MP Entry pointing at its image,
// MicroVideoOffset counting back to the video.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Parallaxor.h"
#include "facade/Api.h"
#include "facade/StereoDataRemover.h"
#include "format/Mpf.h"
#include "format/Layout.h"
#include "support/OtherPhones.h"
#include "support/TestSupport.h"

namespace {

using stereo::Parallaxor;
using stereo::Reason;
using stereo::Status;
using stereo::StereoBuffer;
using testsupport::Bytes;
using testsupport::TrailerPhoto;

// The photos of other phones around a primary image: MPF in either byte order, a Motion Photo,
// and both.
struct PhotoKind {
  const char* name;
  // Takes the primary as an argument because the same trailer is put behind a camera JPEG for most
  // writes and behind a captured photo for strips.
  std::function<TrailerPhoto(const Bytes& primary)> make;
};
// The order matters: the test of a new picture takes the last kind, with both an MPF image and a
// video, by its index 3.
const std::vector<PhotoKind>& photoKinds() {
  static const std::vector<PhotoKind> kinds = {
      {"MPF (II)",
       [](const Bytes& primary) {
         return testsupport::cameraPhotoWithTrailer(primary, {testsupport::makeJpeg(32, 24, 7)},
                                                    Bytes());
       }},
      {"MPF (MM), two images",
       [](const Bytes& primary) {
         // Two images behind the primary mean that an entry which is neither the first nor the
         // last image has to follow the write too, here in big-endian order.
         return testsupport::cameraPhotoWithTrailer(
             primary, {testsupport::makeJpeg(32, 24, 7), testsupport::makeJpeg(16, 16, 8)}, Bytes(),
             true);
       }},
      {"Motion Photo",
       [](const Bytes& primary) {
         return testsupport::cameraPhotoWithTrailer(primary, {}, testsupport::fakeMp4(5000, 9));
       }},
      {"MPF and Motion Photo",
       [](const Bytes& primary) {
         return testsupport::cameraPhotoWithTrailer(primary, {testsupport::makeJpeg(32, 24, 7)},
                                                    testsupport::fakeMp4(5000, 9));
       }},
  };
  return kinds;
}

// Owns the bytes that the records only view, so an Inputs must outlive each call that reads those
// views. The depth bytes number 16 * 12 = 192, to match the width and height the edits set. The
// debug buffer, at 70000 bytes, is larger than a single JPEG segment can hold, as its 16 bit
// length ends at 65535.
struct Inputs {
  Bytes jps = testsupport::makeJpeg(64, 24, 2);
  Bytes depth = testsupport::pattern(16 * 12, 3);
  Bytes clear = testsupport::makeJpeg(64, 48, 4);
  Bytes config = testsupport::bytesOf(testsupport::kTrailerPhotoConfig);
  Bytes debug = testsupport::pattern(70000, 5);
  Bytes refocused = testsupport::makeJpeg(64, 48, 6);
};

// Captures around a copy of the camera's bytes and stores the result at path. The locals stay
// alive until the output has been copied to the file, since info holds views of them. When the
// capture fails, its status is returned and path is not written.
Status captureInto(const std::string& path, const Bytes& camera, bool gdepth) {
  Inputs in;
  Bytes jpeg = camera;
  stereo::StereoCaptureInfo info;
  info.jpgBuffer = testsupport::view(jpeg);
  info.jpsBuffer = testsupport::view(in.jps);
  info.depthBuffer = testsupport::view(in.depth);
  info.depthMap = testsupport::view(in.depth);
  info.clearImage = testsupport::view(in.clear);
  info.debugBuffer = testsupport::view(in.debug);
  info.configBuffer = testsupport::view(in.config);
  android::sp<Parallaxor> px = new Parallaxor();
  const stereo::Result<StereoBuffer> out = stereo::capture(*px, info, gdepth);
  if (!out.isOk()) return out.status();
  testsupport::writeFile(path, testsupport::copyOf(out.value()));
  return Status::ok();
}

// One way the library changes a photo at path; the photo starts as the camera's, or for a strip
// as a photo that holds our data (a capture of a plain JPEG) with the trailer behind it.
struct Write {
  const char* name;
  std::function<Status(const std::string& path, const Bytes& camera)> run;
  // True for the strips, which need a photo that already holds our data: with nothing to remove,
  // the check that the file changed would have no ground.
  bool onCapturedPhoto = false;
};

Bytes cameraJpeg() { return testsupport::makeJpeg(64, 48, 1); }

// Runs a capture through a temporary file and reads it back before the directory goes out of
// scope. A failure is reported with EXPECT, because the ASSERT macros return without a value and
// can not be used in a function that returns one.
Bytes capturedJpeg() {
  testsupport::TempDir dir;
  EXPECT_TRUE(captureInto(dir.file("captured.jpg"), cameraJpeg(), true).isOk());
  return testsupport::readFile(dir.file("captured.jpg"));
}

// Record can not be deduced from a lambda, so callers name it. The change sets fields of the
// record that editRecord passes in, and always reports success, so a failure in the returned
// status comes from the library. The default picture is an empty buffer, for edits that bring no
// new one.
template <typename Record>
Status edit(const std::string& path, const std::function<void(Record&)>& change,
            const StereoBuffer& picture = StereoBuffer()) {
  android::sp<Parallaxor> px = new Parallaxor();
  return stereo::editRecord<Record>(
      *px, path,
      [&](Record& r) {
        change(r);
        return Status::ok();
      },
      picture);
}

Status strip(const std::string& path, const stereo::StereoRemoval& what) {
  android::sp<Parallaxor> px = new Parallaxor();
  return stereo::StereoDataRemover::removeFromFile(path, what).status();
}

const std::vector<Write>& writes() {
  // Static because the lambdas in the table run after this function has returned, and the views
  // they make point into these buffers. It also lets them use the buffers without a capture.
  static Inputs in;
  static const std::vector<Write> table = {
      {"capture", [](const std::string& p, const Bytes& c) { return captureInto(p, c, false); }},
      {"capture with GDepth",
       [](const std::string& p, const Bytes& c) { return captureInto(p, c, true); }},
      {"depth buffer",
       [](const std::string& p, const Bytes&) {
         return edit<stereo::StereoDepthInfo>(p, [](stereo::StereoDepthInfo& r) {
           r.depthBuffer = testsupport::view(in.depth);
           r.depthBufferWidth = 16;
           r.depthBufferHeight = 12;
           r.debugBuffer = testsupport::view(in.debug);
         });
       }},
      {"depth value",
       [](const std::string& p, const Bytes&) {
         // Changes one number and supplies no buffer, so the trailer is moved or kept by a write
         // that has little else to do.
         return edit<stereo::StereoDepthInfo>(
             p, [](stereo::StereoDepthInfo& r) { r.touchCoordXLast = 12; });
       }},
      {"segment mask",
       [](const std::string& p, const Bytes&) {
         return edit<stereo::SegmentMaskInfo>(p, [](stereo::SegmentMaskInfo& r) {
           r.maskBuffer = testsupport::view(in.depth);
           r.maskWidth = 16;
           r.maskHeight = 12;
         });
       }},
      {"config value",
       [](const std::string& p, const Bytes&) {
         return edit<stereo::StereoConfigInfo>(p,
                                               [](stereo::StereoConfigInfo& r) { r.dofLevel = 5; });
       }},
      {"clear image",
       [](const std::string& p, const Bytes&) {
         return edit<stereo::StereoConfigInfo>(
             p, [](stereo::StereoConfigInfo& r) { r.clearImage = testsupport::view(in.clear); });
       }},
      {"new picture",
       [](const std::string& p, const Bytes&) {
         // The only entry that replaces the picture itself, so the primary's end depends on
         // another JPEG and not just on the segments around the old one.
         return edit<stereo::StereoConfigInfo>(
             p, [](stereo::StereoConfigInfo& r) { r.dofLevel = 6; },
             testsupport::view(in.refocused));
       }},
      {"strip",
       [](const std::string& p, const Bytes&) {
         return strip(p, stereo::StereoRemoval::everything());
       },
       true},
      {"strip depth",
       [](const std::string& p, const Bytes&) {
         stereo::StereoRemoval depth;
         // Names two types only, so other data of ours may stay in the photo, unlike the strip of
         // everything above.
         depth.customTypes = {stereo::layout::kTypeDepthData, stereo::layout::kTypeDebugBuffer};
         return strip(p, depth);
       },
       true},
  };
  return table;
}

}  // namespace

// Runs each of the 4 kinds of photo through each of the 10 writes, 40 pairs in all, every one
// starting from a fresh file.
TEST(OtherPhonesTrailer, EveryWriteKeepsTheTrailerAndEveryPointerIntoIt) {
  const Bytes camera = cameraJpeg();
  const Bytes captured = capturedJpeg();
  for (const PhotoKind& kind : photoKinds()) {
    for (const Write& write : writes()) {
      SCOPED_TRACE(std::string(kind.name) + ", " + write.name);
      const TrailerPhoto photo = kind.make(write.onCapturedPhoto ? captured : camera);
      // The photo has to pass the check before the write, or a fault found afterwards could have
      // been there from the start.
      ASSERT_TRUE(testsupport::trailerFaults(photo.bytes, photo).empty());
      testsupport::TempDir dir;
      const std::string path = dir.file("photo.jpg");
      testsupport::writeFile(path, photo.bytes);
      // The captures take the camera's bytes from the second argument and overwrite the file,
      // while the edits and strips ignore it and work on the file at path.
      const Status status = write.run(path, photo.bytes);
      ASSERT_TRUE(status.isOk()) << status.message();
      const Bytes after = testsupport::readFile(path);
      // A write that did nothing would keep the trailer perfectly, so the file must also have
      // changed.
      EXPECT_NE(after, photo.bytes);
      const std::vector<std::string> faults = testsupport::trailerFaults(after, photo);
      EXPECT_TRUE(faults.empty()) << testsupport::joined(faults);
    }
  }
}

TEST(OtherPhonesTrailer, ANewPictureKeepsTheTrailerBehindItsOwnEnd) {
  // The new picture brings a trailer of its own (another writer's image): it does not come along.
  const TrailerPhoto photo = photoKinds()[3].make(cameraJpeg());
  Bytes refocused = testsupport::makeJpeg(64, 48, 6);
  const Bytes foreign = testsupport::makeJpeg(8, 8, 11);
  // Puts a second JPEG behind the new picture's end. The new picture therefore ends before its
  // buffer does, and the old trailer has to follow that end.
  refocused.insert(refocused.end(), foreign.begin(), foreign.end());
  testsupport::TempDir dir;
  const std::string path = dir.file("photo.jpg");
  testsupport::writeFile(path, photo.bytes);
  ASSERT_TRUE(
      edit<stereo::StereoConfigInfo>(
          path, [](stereo::StereoConfigInfo& r) { r.dofLevel = 6; }, testsupport::view(refocused))
          .isOk());
  const Bytes after = testsupport::readFile(path);
  const std::vector<std::string> faults = testsupport::trailerFaults(after, photo);
  EXPECT_TRUE(faults.empty()) << testsupport::joined(faults);
  int width = 0;
  EXPECT_FALSE(testsupport::decodeJpeg(after, &width).empty());
  // The picture is 64 wide, the foreign image 8 and the MPF image 32, so the width shows that the
  // file still opens with the picture.
  EXPECT_EQ(width, 64);
}

TEST(OtherPhonesTrailer, AnEntryThatPointsInsideThePrimaryRefusesTheWrite) {
  // An MP Entry naming a JPEG inside the primary's own segments: the write moves those bytes.
  const Bytes inner = testsupport::makeJpeg(8, 8, 3);
  // A comment segment may hold any bytes, so a whole JPEG fits in it and gives the entry a real
  // image to point at.
  const Bytes comment = testsupport::segment(0xFFFE, inner);
  const Bytes primary = testsupport::insertAfterSoi(testsupport::makeJpeg(64, 48, 1), {comment});
  TrailerPhoto photo =
      testsupport::cameraPhotoWithTrailer(primary, {testsupport::makeJpeg(32, 24, 7)}, Bytes());
  // Entry 2 is pointed at the comment's JPEG (the header is Intel order).
  const auto segment = stereo::mpf::findMpfSegment({photo.bytes.data(), photo.bytes.size()});
  ASSERT_TRUE(segment.has_value());
  const auto index =
      stereo::mpf::parseMpf({photo.bytes.data() + segment->payloadOffset, segment->payloadSize});
  ASSERT_TRUE(index.isOk());
  // The comment follows the MPF segment.
  const size_t innerAt = segment->payloadOffset + segment->payloadSize + 4;
  ASSERT_EQ(photo.bytes[innerAt], 0xFF);
  ASSERT_EQ(photo.bytes[innerAt + 1], 0xD8);
  const size_t field = segment->payloadOffset + index->entries[1].at;
  // Stored offsets count from the MPF header, not from the start of the file, so the header's
  // position is taken off.
  const uint32_t offset = static_cast<uint32_t>(innerAt - segment->headerOffset());
  const uint32_t size = static_cast<uint32_t>(inner.size());
  for (int i = 0; i < 4; ++i) {
    // In an entry the attributes take bytes 0 to 3, the size 4 to 7 and the offset 8 to 11, low
    // byte first in this photo. Both are rewritten so that the entry covers exactly the inner
    // JPEG.
    photo.bytes[field + 4 + i] = static_cast<uint8_t>(size >> (8 * i));
    photo.bytes[field + 8 + i] = static_cast<uint8_t>(offset >> (8 * i));
  }
  testsupport::TempDir dir;
  const std::string path = dir.file("photo.jpg");
  testsupport::writeFile(path, photo.bytes);
  const Status status = edit<stereo::StereoDepthInfo>(
      path, [](stereo::StereoDepthInfo& r) { r.touchCoordXLast = 12; });
  // The edit changes just one number, but that is enough to refuse it: the entry points at bytes
  // of the primary, where it can not be followed as trailer.
  EXPECT_EQ(status.reason(), Reason::Unsupported);
  EXPECT_NE(status.message().find("MP entry 2 points inside the primary image"), std::string::npos)
      << status.message();
  // A refused write must leave the file as it was, byte for byte, and not partly rewritten.
  EXPECT_EQ(testsupport::readFile(path), photo.bytes);
}
