/*
 * Reads a photo whole, judges whether its picture is complete, and replaces the file with new
 * pieces. None of these steps takes the lock, so a caller must hold it from the read to the
 * replacement, or another writer's change in between would be lost. The check works on the bytes
 * already read and does not open the file again.
 */
#include "bytes/Files.h"
#include "facade/LockedFile.h"

#include "bytes/Utils.h"
#include "format/DynamicDepth.h"
#include "format/JpegSegments.h"

namespace stereo {

Result<StereoBuffer> readLockedFile(const std::string& filePath) {
  PX_ASSIGN_OR_RETURN(const StereoBuffer file, Files::readFile(filePath));
  if (file.isEmpty()) return Status(Reason::EmptyFile, filePath + ": empty file");
  return file;
}

Status checkWholePicture(const StereoBuffer& file, const std::string& filePath) {
  // The segments as the library walks them (leniently, as every write does), then the picture.
  const ByteSpan bytes{file.data, file.size};
  const Result<JpegWalk> walk = walkJpeg(bytes, WalkMode::Lenient);
  if (!walk.isOk() || !walk->reachedSos) {
    return Status(Reason::Truncated,
                  filePath + ": the photo ends before its image data (no SOS), not written");
  }
  const size_t sos = walk->sosOffset;
  size_t end = 0;
  // The SOS marker and its length take four bytes, which must be there before the length is read.
  // The length counts its own two bytes but not the marker: with 00 0C the scan data start at sos
  // + 2 + 12.
  const bool whole = file.size - sos >= 4 &&
                     dd::findEndAfterScan(file.data, file.size,
                                          sos + 2 + ((file.data[sos + 2] << 8) | file.data[sos + 3]),
                                          end);
  if (whole) return Status::ok();
  return Status(Reason::Truncated, filePath +
                                       ": the picture is cut short (its image data end before the "
                                       "end-of-image marker), not written");
}

Status writeLockedFile(const std::string& filePath, const std::vector<iovec>& pieces,
                       const std::function<Status()>& beforeRename) {
  const Status written = Files::replaceFile(filePath, pieces, beforeRename);
  if (written.isOk()) return written;
  // The file layer's line tells the step; the facade's names the photo, and why (ENOSPC, ...).
  return Status(written.reason(), "can not write " + filePath + ": " + written.message());
}

}  // namespace stereo
