// The facade's operations with the reason of a failure, for callers inside the project (the
// tool, the Python module). The facade (include/Parallaxor.h) runs over these and keeps its null
// and void results; each operation here logs the facade's E line for a failure as well, so both
// leave the same log. Buffers come from the pool of px, as for the facade's own calls.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "GoogleStereoInfo.h"
#include "Parallaxor.h"
#include "SegmentMaskInfo.h"
#include "StereoBuffer.h"
#include "StereoCaptureInfo.h"
#include "StereoConfigInfo.h"
#include "StereoDepthInfo.h"
#include "base/Status.h"
#include "facade/ReadWriteLockFileUtils.h"

namespace stereo {

struct JpegWalk;

// Reads the record the photo at filePath holds: StereoBufferInfo, StereoDepthInfo,
// SegmentMaskInfo, StereoConfigInfo or GoogleStereoInfo. A photo without that record gives an
// empty one, as the facade's read does. With damage, a packet the record is read from that is
// there but does not parse is told there (damaged-xmp); the record holds what could be read.
template <typename Record>
Result<std::unique_ptr<Record>> readRecord(Parallaxor& px, const std::string& filePath,
                                           Status* damage = nullptr);

// The same read from a photo's bytes that the caller holds (the public Photo's own copy):
// nothing is locked or read from a file. name stands for the photo in the record's dump folder
// and in messages; walked, when given, is the lenient walk of photo that the caller keeps.
template <typename Record>
Result<std::unique_ptr<Record>> readRecordFrom(Parallaxor& px, ByteSpan photo,
                                               const std::string& name, Status* damage = nullptr,
                                               const JpegWalk* walked = nullptr);

// Writes info into the photo as the facade's write of that record does (StereoDepthInfo,
// SegmentMaskInfo, StereoConfigInfo; refocusImage for the last only: empty keeps the picture).
template <typename Record>
Status writeRecord(Parallaxor& px, const std::string& filePath, Record& info,
                   const StereoBuffer& refocusImage = StereoBuffer());

// Read-modify-write of one record. A record read with readRecord and written back with
// writeRecord can lose the change another writer made in between; here the record is read from
// the file under the same write lock (this process's and the one other processes see) that the
// write holds, so writers of different fields of one record never lose one another's change.
// An edit that fails leaves the file as it is, and its status comes back. wait bounds the wait
// for the photo's locks (timed-out, the file untouched, when another writer holds them longer).
template <typename Record>
using RecordEdit = std::function<Status(Record&)>;

template <typename Record>
Status editRecord(Parallaxor& px, const std::string& filePath, const RecordEdit<Record>& edit,
                  const StereoBuffer& refocusImage = StereoBuffer(),
                  const LockWait& wait = LockWait());

// The Google record's edit after capture: under one hold of the photo's write lock, the record is
// read, edit changes GFocus values (focusBlurAtInfinity, focusFocalDistance, focusFocalPointX,
// focusFocalPointY), and only those that changed are written; when the focal point moved, the
// refocus configuration's touch point (touchCoordX1st/Y1st, pixels of its input image, else of
// the picture) moves with it, in the same new photo. Other fields that edit changes are not
// written: GDepth and GImage belong to the capture. bad-value for a focal point outside 0 to 1,
// a focal distance not above 0 or a blur below 0 (the file untouched).
Status editGoogleFocus(Parallaxor& px, const std::string& filePath,
                       const RecordEdit<GoogleStereoInfo>& edit, const LockWait& wait = LockWait());

// GFocus values that a refocus writes beside its new picture (FocalPointX/Y fractions of the
// picture, FocalDistance metres, BlurAtInfinity).
struct FocusValues {
  double focalPointX = 0;
  double focalPointY = 0;
  double focalDistance = 0;
  double blurAtInfinity = 0;
};

// editRecord of the refocus configuration that also sets focus's GFocus values in the standard
// packet, in the same write under the same lock: a gallery's refocus changes the picture, the
// touch point and the focus together or not at all.
Status editRefocus(Parallaxor& px, const std::string& filePath,
                   const RecordEdit<StereoConfigInfo>& edit, const StereoBuffer& refocusImage,
                   const FocusValues& focus);

// The capture with its GDepth choice made by the caller for this one call (the facade's
// parseInfoAndWriteJPGHeader takes it from gdepthEnabled()): the new photo, a pool buffer.
Result<StereoBuffer> capture(Parallaxor& px, StereoCaptureInfo& info, bool gdepth);

}  // namespace stereo
