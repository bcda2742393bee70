/*
 * Builds sample photos on disk together with what a reader should find in them. makeOurPhoto
 * captures into a temporary directory, notes the expected picture and GImage data, then lets
 * rewrite change the file through the facade and adjust those expectations. The file is read back
 * last, so bytes holds the final state and stays empty if an earlier step gave up.
 */
#include "OurPhotos.h"

namespace interop {

// The list is built on the first call and lives until the program ends, so the reference stays
// valid and can be used while tests are being registered. The names also become file names, so
// they must suit both uses.
const std::vector<PhotoCase>& photoCases() {
  static const std::vector<PhotoCase> cases = {
      {"CaptureWithoutGDepth", false, Rewrite::None},
      {"CaptureWithGDepth", true, Rewrite::None},
      {"DepthRewriteOfCaptureWithoutGDepth", false, Rewrite::Depth},
      {"DepthRewriteOfCaptureWithGDepth", true, Rewrite::Depth},
      {"EmptyDepthRewriteOfCaptureWithoutGDepth", false, Rewrite::EmptyDepth},
      {"SegmentMaskRewriteOfCaptureWithGDepth", true, Rewrite::SegmentMask},
      {"RefocusRewriteKeepingPicture", true, Rewrite::RefocusKeepingPicture},
      {"RefocusRewriteWithNewPicture", true, Rewrite::RefocusWithNewPicture},
      {"RefocusRewriteWithNewPictureWithoutGDepth", false, Rewrite::RefocusWithNewPicture},
  };
  return cases;
}

namespace {

// Returns false when the record to change cannot be read back. Values not set here keep what the
// file held, because the depth and refocus cases start from the record they read.
bool rewrite(OurPhoto& photo, Rewrite kind) {
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  switch (kind) {
    case Rewrite::None:
      return true;
    case Rewrite::Depth:
    case Rewrite::EmptyDepth: {
      std::unique_ptr<stereo::StereoDepthInfo> depth(px->readStereoDepthInfo(photo.path));
      if (depth == nullptr) return false;
      depth->touchCoordXLast = -12;
      depth->touchCoordYLast = 33;
      depth->depthOfFieldLast = 9;
      // The file's buffers are not rewritten: only what the case sets.
      depth->depthBuffer = stereo::StereoBuffer();
      depth->debugBuffer = stereo::StereoBuffer();
      depth->depthMap = stereo::StereoBuffer();
      if (kind == Rewrite::Depth) {
        // Kept in the photo as the expected depth data, and set before the view is taken of it.
        // The 80 by 60 size must match the width and height below. An EmptyDepth case leaves it
        // empty.
        photo.depthImage = depthPng(80, 60, 7, false);
        depth->depthMapWidth = 80;
        depth->depthMapHeight = 60;
        depth->depthMap = testsupport::view(photo.depthImage);
      }
      px->writeStereoDepthInfo(photo.path, *depth);
      return true;
    }
    case Rewrite::SegmentMask: {
      stereo::SegmentMaskInfo mask;
      // One byte per mask pixel: 64 * 48 = 3072.
      Bytes maskBytes = pattern(64 * 48, 8);
      mask.maskWidth = 64;
      mask.maskHeight = 48;
      mask.segmentX = 31;
      mask.segmentY = -2;
      mask.segmentLeft = 10;
      mask.segmentTop = 12;
      mask.segmentRight = 50;
      mask.segmentBottom = 40;
      mask.maskBuffer = testsupport::view(maskBytes);
      px->writeSegmentMaskInfo(photo.path, mask);
      return true;
    }
    case Rewrite::RefocusKeepingPicture:
    case Rewrite::RefocusWithNewPicture: {
      std::unique_ptr<stereo::StereoConfigInfo> config(px->readStereoConfigInfo(photo.path));
      if (config == nullptr) return false;
      config->dofLevel = 5;
      config->touchCoordX1st = 111;
      config->touchCoordY1st = 222;
      config->convOffset = -0.5f;
      config->faceRatio = 0.3f;
      config->ldcBuffer = stereo::StereoBuffer();
      config->clearImage = stereo::StereoBuffer();
      Bytes image;
      if (kind == Rewrite::RefocusWithNewPicture) {
        image = testsupport::makeJpeg(640, 480, 9);
        // From here on the photo must decode to the new picture; when the picture is kept, the
        // camera image noted by makeOurPhoto still applies.
        photo.picture = image;
      }
      stereo::StereoBuffer refocus = testsupport::view(image);
      px->writeRefocusImage(photo.path, *config, refocus);
      return true;
    }
  }
  return false;
}

}  // namespace

OurPhoto makeOurPhoto(const PhotoCase& c) {
  OurPhoto photo;
  // The photo owns its directory, so the file's directory object lives as long as the returned
  // value.
  photo.dir = std::make_unique<testsupport::TempDir>();
  photo.path = photo.dir->file(std::string(c.name) + ".jpg");
  CaptureInputs in;
  const Bytes captured = capture(in, c.gdepth);
  if (captured.empty()) return photo;
  testsupport::writeFile(photo.path, captured);
  // Must come before rewrite, which may replace this expectation with a new picture.
  photo.picture = in.camera;
  if (c.gdepth) photo.imageData = in.clearImage;
  if (!rewrite(photo, c.rewrite)) return photo;
  photo.bytes = testsupport::readFile(photo.path);
  return photo;
}

}  // namespace interop
