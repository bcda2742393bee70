// Describes how the refocus configuration is stored and printed, and frees what the record owns.
// Plain values and buffers go through configFields(), while the focus area and the faces are XMP
// structs with row lists of their own. StereoConfigInfoParser walks the same lists to read and
// write, so row names and properties here decide the stored format as well as the text form.
#define LOG_TAG "Parallaxor/StereoInfo"

#include "StereoConfigInfo.h"

#include <sstream>

#include "stores/Namespaces.h"
#include "format/Layout.h"
#include "platform/Log.h"
#include "records/Tables.h"

namespace stereo {

namespace records {

// Rows in the order the properties are first written; the text form shows convOffset beside
// dofLevel.
const Table<StereoConfigInfo>& configFields() {
  using R = StereoConfigInfo;
  const Store S = Store::StandardXmp;
  // The two section rows also name an XMP schema and property. The parser turns to that place when
  // the photo's section is missing or empty, for example to GImage "Data" for clearImage.
  static const Table<R> table = {
      unstoredRow("debugDir", &R::debugDir),
      // The text form's first line keeps its alignment.
      labelled(xmpRow("jpsWidth", S, ns::kRefocus, "JpsWidth", &R::jpsWidth), "jpsWidth "),
      xmpRow("jpsHeight", S, ns::kRefocus, "JpsHeight", &R::jpsHeight),
      xmpRow("maskWidth", S, ns::kRefocus, "MaskWidth", &R::maskWidth),
      xmpRow("maskHeight", S, ns::kRefocus, "MaskHeight", &R::maskHeight),
      xmpRow("posX", S, ns::kRefocus, "PosX", &R::posX),
      xmpRow("posY", S, ns::kRefocus, "PosY", &R::posY),
      xmpRow("viewWidth", S, ns::kRefocus, "ViewWidth", &R::viewWidth),
      xmpRow("viewHeight", S, ns::kRefocus, "ViewHeight", &R::viewHeight),
      xmpRow("imageOrientation", S, ns::kRefocus, "Orientation", &R::imageOrientation),
      xmpRow("depthOrientation", S, ns::kRefocus, "DepthRotation", &R::depthOrientation),
      xmpRow("mainCamPos", S, ns::kRefocus, "MainCamPos", &R::mainCamPos),
      xmpRow("touchCoordX1st", S, ns::kRefocus, "TouchCoordX1st", &R::touchCoordX1st),
      xmpRow("touchCoordY1st", S, ns::kRefocus, "TouchCoordY1st", &R::touchCoordY1st),
      xmpRow("faceCount", S, ns::kRefocus, "FaceCount", &R::faceCount),
      xmpRow("dofLevel", S, ns::kRefocus, "DOF", &R::dofLevel),
      xmpRow("ldcWidth", S, ns::kRefocus, "LdcWidth", &R::ldcWidth),
      xmpRow("ldcHeight", S, ns::kRefocus, "LdcHeight", &R::ldcHeight),
      sectionRow("ldcBuffer", layout::kTypeLdcData, ns::kRefocus, "LDC", &R::ldcBuffer),
      sectionRow("clearImage", layout::kTypeClearImage, ns::kGImage, "Data", &R::clearImage),
      xmpRow("isFace", S, ns::kRefocus, "IsFace", &R::isFace),
      xmpRow("faceRatio", S, ns::kRefocus, "FaceRatio", &R::faceRatio),
      xmpRow("curDac", S, ns::kRefocus, "CurDac", &R::curDac),
      xmpRow("minDac", S, ns::kRefocus, "MinDac", &R::minDac),
      xmpRow("maxDac", S, ns::kRefocus, "MacDac", &R::maxDac),
      xmpRow("convOffset", S, ns::kRefocus, "ConvOffset", &R::convOffset),
  };
  return table;
}

// FocusInfo::toString() does not use these rows: a member added here is read and written, but must
// be added there by hand to be printed.
const std::vector<StructRow<FocusInfo>>& focusFields() {
  static const std::vector<StructRow<FocusInfo>> rows = {
      {"focusLeft", "FocusLeft", &FocusInfo::focusLeft},
      {"focusTop", "FocusTop", &FocusInfo::focusTop},
      {"focusRight", "FocusRight", &FocusInfo::focusRight},
      {"focusBottom", "FocusBottom", &FocusInfo::focusBottom},
      {"focusType", "FocusType", &FocusInfo::focusType},
  };
  return rows;
}

// The parser also uses these rows to tell an all-zero face from a real one, so a new row takes
// part in that test too.
const std::vector<StructRow<FaceDetectionInfo>>& faceFields() {
  static const std::vector<StructRow<FaceDetectionInfo>> rows = {
      {"faceLeft", "FaceLeft", &FaceDetectionInfo::faceLeft},
      {"faceTop", "FaceTop", &FaceDetectionInfo::faceTop},
      {"faceRight", "FaceRight", &FaceDetectionInfo::faceRight},
      {"faceBottom", "FaceBottom", &FaceDetectionInfo::faceBottom},
      {"faceRip", "FaceRip", &FaceDetectionInfo::faceRip},
  };
  return rows;
}

}  // namespace records

// A focus area of 10, 20, 110, 220 with type 1 ends in "(10,20,110,220|1)".
std::string FocusInfo::toString() {
  std::ostringstream out;
  out << "FocusInfo:"
      << "(left,top,right,bottom|type): "
      << "(" << focusLeft << "," << focusTop << "," << focusRight << "," << focusBottom << "|"
      << focusType << ")";
  return out.str();
}

std::string FaceDetectionInfo::toString() {
  std::ostringstream out;
  out << "FaceDetectionInfo:";
  for (const records::StructRow<FaceDetectionInfo>& row : records::faceFields()) {
    out << "\n    " << row.field << " = " << this->*row.member;
  }
  return out.str();
}

// The record owns focusInfo, the face list and each face in it, so all must come from new and
// belong to no other record. Null entries in the list do no harm, as deleting null does nothing.
StereoConfigInfo::~StereoConfigInfo() {
  ALOGD("~StereoConfigInfo");
  delete focusInfo;
  focusInfo = nullptr;
  if (fdInfoArray != nullptr) {
    for (FaceDetectionInfo* face : *fdInfoArray) delete face;
    delete fdInfoArray;
    fdInfoArray = nullptr;
  }
}

std::string StereoConfigInfo::toString() {
  // The bound fields point into this record, and the iterators below point into this vector, so
  // both must stay in place until the text is built.
  const std::vector<records::Bound> fields = records::bind(records::configFields(), *this);
  // Finds a row by its field name and gives end() when there is none. Both names looked up below
  // must stay in the table, because dof + 1 is not valid past the end.
  auto at = [&fields](const char* name) {
    auto it = fields.begin();
    while (it != fields.end() && std::string(it->place->field) != name) ++it;
    return it;
  };
  const auto dof = at("dofLevel");
  const auto convOffset = at("convOffset");
  std::ostringstream out;
  // Prints the rows before dofLevel; the focus area follows them, ahead of dofLevel itself.
  out << "StereoConfigInfo:" << records::describeLines(fields.begin(), dof);
  if (focusInfo != nullptr) {
    out << "\n    " << focusInfo->toString();
  } else {
    out << "\n    focusInfo == null";
  }
  // Three ranges put convOffset right after dofLevel: dofLevel alone, convOffset to the end, then
  // ldcWidth to maxDac. This needs dofLevel to stand before convOffset in the table. A row added
  // after convOffset would print before ldcWidth.
  out << records::describeLines(dof, dof + 1) << records::describeLines(convOffset, fields.end())
      << records::describeLines(dof + 1, convOffset);
  // An empty list prints no line at all, while a missing one is shown as null.
  if (fdInfoArray != nullptr) {
    for (size_t i = 0; i < fdInfoArray->size(); i++) {
      FaceDetectionInfo* face = (*fdInfoArray)[i];
      // A caller may leave holes in the list; show them rather than dereference them.
      out << "\n    fdInfoArray[" << i << "] = " << (face != nullptr ? face->toString() : "null");
    }
  } else {
    out << "\n    fdInfoArray = null";
  }
  return out.str();
}

}  // namespace stereo
