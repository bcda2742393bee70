#include "bytes/Files.h"
#include "facade/LockedFile.h"

#include "bytes/Utils.h"

namespace stereo {

Result<StereoBuffer> readLockedFile(const std::string& filePath) {
  PX_ASSIGN_OR_RETURN(const StereoBuffer file, Files::readFile(filePath));
  if (file.isEmpty()) return Status(Reason::EmptyFile, filePath + ": empty file");
  return file;
}

Status writeLockedFile(const std::string& filePath, const std::vector<iovec>& pieces,
                       const std::function<Status()>& beforeRename) {
  const Status written = Files::replaceFile(filePath, pieces, beforeRename);
  if (written.isOk()) return written;
  // The file layer's line tells the step; the facade's names the photo.
  return Status(written.reason(), "can not write " + filePath);
}

}  // namespace stereo
