// The field table of each record: the one list of its fields and where the photo keeps them.
#pragma once

#include "SegmentMaskInfo.h"
#include "StereoBufferInfo.h"
#include "StereoDepthInfo.h"
#include "records/Fields.h"

namespace stereo {
namespace records {

const Table<StereoBufferInfo>& bufferFields();
const Table<StereoDepthInfo>& depthFields();
const Table<SegmentMaskInfo>& segmentFields();

}  // namespace records
}  // namespace stereo
