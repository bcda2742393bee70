// Parallaxor: read, write and build the stereo, depth and refocus data of a dual-camera photo.
//
// One facade class does everything a camera app or a gallery needs:
//
//   android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
//   stereo::StereoDepthInfo* depth = px->readStereoDepthInfo("/sdcard/DCIM/IMG_1.jpg");
//   if (depth != nullptr) {
//     use(depth->depthBuffer);         // valid until a Parallaxor is destroyed on this thread
//     depth->touchCoordXLast = 120;
//     px->writeStereoDepthInfo("/sdcard/DCIM/IMG_1.jpg", *depth);
//     delete depth;                    // the caller owns the record, the pool owns its buffers
//   }
//
// Ownership and lifetime:
//  - A record returned by a read belongs to the caller (delete it). Its buffers come from a
//    per-thread pool and stay valid until the Parallaxor object that read it is destroyed (on
//    any thread), or any Parallaxor object is destroyed on the thread that read it; copy them to
//    keep them longer.
//  - Records and buffers handed to a write or to the capture stay the caller's.
//  - The JPEG returned by the capture is a pool buffer under the same rule.
// Failures are not reported by result: a read returns null for a missing or empty file (or one
// that is not a regular file, or when memory runs out), a write leaves the file untouched, the
// capture leaves `out` unchanged; each logs why.
// Accesses to one file are ordered by per-file read/write locks inside the process, whatever
// spelling of its path is used; a write also holds an advisory lock (flock) on the file, so
// writes of other processes that use this library wait for it. Different files and different
// threads run in parallel.
#pragma once

#include <string>

#include "GoogleStereoInfo.h"
#include "IStereoInfo.h"
#include "ParallaxorExport.h"
#include "RefBase.h"
#include "SegmentMaskInfo.h"
#include "StereoBuffer.h"
#include "StereoBufferInfo.h"
#include "StereoCaptureInfo.h"
#include "StereoConfigInfo.h"
#include "StereoDepthInfo.h"

namespace stereo {

class PackInfo;
class IParser;

class PARALLAXOR_EXPORT Parallaxor : public virtual android::RefBase {
 public:
  // Parser type codes for parseInfoAndWriteJPGHeader.
  enum { TYPE_GOOGLE = 0, TYPE_SEGMENT = 1, TYPE_BUFFER = 2, TYPE_CONFIG = 3, TYPE_DEPTH = 4,
         TYPE_CAPTURE = 5 };

  Parallaxor() = default;
  // Frees every pool buffer this object's operations created, on whatever thread they ran, and
  // those created on the calling thread outside any facade object.
  ~Parallaxor() override;

  // Reads: a new record owned by the caller, or null when the file is missing or empty. A file
  // without stereo data still gives a record (zero values, empty buffers).
  GoogleStereoInfo* readGoogleStereoInfo(const std::string& filePath);
  SegmentMaskInfo* readSegmentMaskInfo(const std::string& filePath);
  StereoBufferInfo* readStereoBufferInfo(const std::string& filePath);
  StereoConfigInfo* readStereoConfigInfo(const std::string& filePath);
  StereoDepthInfo* readStereoDepthInfo(const std::string& filePath);

  // Capture: builds a new JPEG from the record (type 5 for a StereoCaptureInfo) into `out`, a
  // pool buffer. On failure `out` is left as it was.
  void parseInfoAndWriteJPGHeader(IStereoInfo* info, StereoBuffer& out, int type);

  // Rewrites of a stored JPEG in place. What the record does not set keeps the file's value;
  // the file is replaced atomically, or left byte for byte as it was when anything fails.
  void writeStereoDepthInfo(const std::string& filePath, StereoDepthInfo& info);
  void writeSegmentMaskInfo(const std::string& filePath, SegmentMaskInfo& info);
  // refocusImage, when not empty, is a complete JPEG whose picture replaces the stored one.
  void writeRefocusImage(const std::string& filePath, StereoConfigInfo& info,
                         StereoBuffer& refocusImage);

  // Verification levels of a capture configuration (JSON); -1 when absent or not an integer.
  int getGeoVerifyLevel(const StereoBuffer& configBuffer);
  int getPhoVerifyLevel(const StereoBuffer& configBuffer);
  int getQavChaVerifyLevel(const StereoBuffer& configBuffer);

 private:
  Parallaxor(const Parallaxor&) = delete;
  Parallaxor& operator=(const Parallaxor&) = delete;
  void serialize(PackInfo& packInfo, IParser& parser);
};

}  // namespace stereo
