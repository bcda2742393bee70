// Read-modify-write of one record of a stored photo, for callers inside the project (the tool,
// the Python module). A record read with the facade's read and written back with its write can
// lose the change another writer made in between; here the record is read from the file under
// the same write lock (this process's and the one other processes see) that the write holds,
// so writers of different fields of one record never lose one another's change.
#pragma once

#include <functional>
#include <string>

#include "Parallaxor.h"
#include "SegmentMaskInfo.h"
#include "StereoBuffer.h"
#include "StereoConfigInfo.h"
#include "StereoDepthInfo.h"

namespace stereo {

// Each takes the photo's write lock, reads the record from the file, lets edit change it and
// writes it as the facade's write of that record does, then releases the lock. An edit that
// returns false leaves the file as it is. True when the file was replaced; the reason of a
// refusal or failure is the facade's E line, as for its writes.
template <typename Record>
using RecordEdit = std::function<bool(Record&)>;

bool editStereoDepthInfo(Parallaxor& px, const std::string& filePath,
                         const RecordEdit<StereoDepthInfo>& edit);
bool editSegmentMaskInfo(Parallaxor& px, const std::string& filePath,
                         const RecordEdit<SegmentMaskInfo>& edit);
// refocusImage as for writeRefocusImage: empty keeps the photo's picture.
bool editRefocusImage(Parallaxor& px, const std::string& filePath,
                      const RecordEdit<StereoConfigInfo>& edit, const StereoBuffer& refocusImage);

}  // namespace stereo
