// The whole-file read and the replacement of a photo, for operations that hold its lock
// (ScopedFileLock): the reason of a failure comes back, nothing is logged beyond the file
// layer's own lines.
#pragma once

#include <sys/uio.h>

#include <functional>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "base/Status.h"
#include "bytes/Files.h"

namespace stereo {

// The photo's bytes, a pool buffer; an empty file is empty-file, since nothing can be taken
// out of it or written around it.
Result<StereoBuffer> readLockedFile(const std::string& filePath);
// Ok when the photo's picture is whole: its entropy-coded data end with an EOI. A rewrite of a
// photo cut short would be told as done while the picture stays broken (and whatever followed
// it gone): every write refuses it (truncated), naming what is missing.
Status checkWholePicture(const StereoBuffer& file, const std::string& filePath);
// Replaces the photo's content by the pieces, atomically.
// beforeRename as Files::replaceFile takes it.
Status writeLockedFile(const std::string& filePath, const std::vector<iovec>& pieces,
                       const std::function<Status()>& beforeRename = {});

}  // namespace stereo
