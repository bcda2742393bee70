// The field table of each record: the one list of its fields and where the photo keeps them.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "GoogleStereoInfo.h"
#include "SegmentMaskInfo.h"
#include "StereoBufferInfo.h"
#include "StereoConfigInfo.h"
#include "StereoDepthInfo.h"
#include "records/Fields.h"

namespace stereo {
namespace records {

const Table<StereoBufferInfo>& bufferFields();
const Table<StereoDepthInfo>& depthFields();
const Table<SegmentMaskInfo>& segmentFields();
const Table<StereoConfigInfo>& configFields();
const Table<GoogleStereoInfo>& googleFields();

// The table of a record class, for code written once over every record.
template <typename R>
const Table<R>& tableOf() {
  if constexpr (std::is_same_v<R, StereoBufferInfo>)
    return bufferFields();
  else if constexpr (std::is_same_v<R, StereoDepthInfo>)
    return depthFields();
  else if constexpr (std::is_same_v<R, SegmentMaskInfo>)
    return segmentFields();
  else if constexpr (std::is_same_v<R, StereoConfigInfo>)
    return configFields();
  else
    return googleFields();  // no other record has a table: any other R fails to compile
}

// Writes the record's stored buffers and its text form to its dump folder.
template <typename R>
void dumpRecord(const char* recordName, R& record, const std::string& suffix) {
  dumpFields(recordName, record.debugDir, suffix, bind(tableOf<R>(), record), record.toString());
}

// The config's focus rectangle and faces are XMP structs of the refocus schema: "FocusInfo" and
// "FDInfo0" to "FDInfo2", their fields in schemas of their own.
template <typename S>
struct StructRow {
  const char* field;     // the record's name
  const char* property;  // the struct field's XMP name
  int32_t S::*member;
};
constexpr const char* FOCUS_STRUCT = "FocusInfo";
constexpr const char* FACE_STRUCT_PREFIX = "FDInfo";
constexpr Schema FOCUS_FIELDS{"FOC", "FOC"};
constexpr Schema FACE_FIELDS{"FD", "FD"};
// Faces beyond this index are not stored in the photo.
constexpr int STORED_FACES = 3;
const std::vector<StructRow<FocusInfo>>& focusFields();
const std::vector<StructRow<FaceDetectionInfo>>& faceFields();

}  // namespace records
}  // namespace stereo
