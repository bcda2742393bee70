#define LOG_TAG "Parallaxor/StereoInfo"

#include "StereoConfigInfo.h"

#include <sstream>

#include "packer/PackUtils.h"
#include "platform/Log.h"
#include "records/Schemas.h"
#include "records/Tables.h"

namespace stereo {

namespace records {

// Rows in the order the properties are first written; the text form shows convOffset beside
// dofLevel.
const Table<StereoConfigInfo>& configFields() {
  using R = StereoConfigInfo;
  const Store S = Store::StandardXmp;
  static const Table<R> table = {
      unstoredRow("debugDir", &R::debugDir),
      // The text form's first line keeps its alignment.
      labelled(xmpRow("jpsWidth", S, REFOCUS, "JpsWidth", &R::jpsWidth), "jpsWidth "),
      xmpRow("jpsHeight", S, REFOCUS, "JpsHeight", &R::jpsHeight),
      xmpRow("maskWidth", S, REFOCUS, "MaskWidth", &R::maskWidth),
      xmpRow("maskHeight", S, REFOCUS, "MaskHeight", &R::maskHeight),
      xmpRow("posX", S, REFOCUS, "PosX", &R::posX),
      xmpRow("posY", S, REFOCUS, "PosY", &R::posY),
      xmpRow("viewWidth", S, REFOCUS, "ViewWidth", &R::viewWidth),
      xmpRow("viewHeight", S, REFOCUS, "ViewHeight", &R::viewHeight),
      xmpRow("imageOrientation", S, REFOCUS, "Orientation", &R::imageOrientation),
      xmpRow("depthOrientation", S, REFOCUS, "DepthRotation", &R::depthOrientation),
      xmpRow("mainCamPos", S, REFOCUS, "MainCamPos", &R::mainCamPos),
      xmpRow("touchCoordX1st", S, REFOCUS, "TouchCoordX1st", &R::touchCoordX1st),
      xmpRow("touchCoordY1st", S, REFOCUS, "TouchCoordY1st", &R::touchCoordY1st),
      xmpRow("faceCount", S, REFOCUS, "FaceCount", &R::faceCount),
      xmpRow("dofLevel", S, REFOCUS, "DOF", &R::dofLevel),
      xmpRow("ldcWidth", S, REFOCUS, "LdcWidth", &R::ldcWidth),
      xmpRow("ldcHeight", S, REFOCUS, "LdcHeight", &R::ldcHeight),
      sectionRow("ldcBuffer", PackUtils::TYPE_LDC_DATA, REFOCUS, "LDC", &R::ldcBuffer),
      sectionRow("clearImage", PackUtils::TYPE_CLEAR_IMAGE, GIMAGE, "Data", &R::clearImage),
      xmpRow("isFace", S, REFOCUS, "IsFace", &R::isFace),
      xmpRow("faceRatio", S, REFOCUS, "FaceRatio", &R::faceRatio),
      xmpRow("curDac", S, REFOCUS, "CurDac", &R::curDac),
      xmpRow("minDac", S, REFOCUS, "MinDac", &R::minDac),
      xmpRow("maxDac", S, REFOCUS, "MacDac", &R::maxDac),
      xmpRow("convOffset", S, REFOCUS, "ConvOffset", &R::convOffset),
  };
  return table;
}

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
  const std::vector<records::Bound> fields = records::bind(records::configFields(), *this);
  auto at = [&fields](const char* name) {
    auto it = fields.begin();
    while (it != fields.end() && std::string(it->place->field) != name) ++it;
    return it;
  };
  const auto dof = at("dofLevel");
  const auto convOffset = at("convOffset");
  std::ostringstream out;
  out << "StereoConfigInfo:" << records::describeLines(fields.begin(), dof);
  if (focusInfo != nullptr) {
    out << "\n    " << focusInfo->toString();
  } else {
    out << "\n    focusInfo == null";
  }
  out << records::describeLines(dof, dof + 1) << records::describeLines(convOffset, fields.end())
      << records::describeLines(dof + 1, convOffset);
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
