// Releases what a StereoConfigInfo owns and renders the record and its nested focus and face
// records as text. The destructor frees the objects behind focusInfo and fdInfoArray, so a caller
// that stores pointers there gives them up. The outer toString() calls the nested ones and changes
// nothing, which lets it describe a record that is only partly filled.
#define LOG_TAG "Parallaxor/StereoInfo"

#include "StereoConfigInfo.h"

#include <sstream>

#include "platform/Log.h"

namespace stereo {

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
  out << "FaceDetectionInfo:"
      << "\n    faceLeft = " << faceLeft << "\n    faceTop = " << faceTop
      << "\n    faceRight = " << faceRight << "\n    faceBottom = " << faceBottom
      << "\n    faceRip = " << faceRip;
  return out.str();
}

StereoConfigInfo::~StereoConfigInfo() {
  ALOGD("~StereoConfigInfo");
  // Deleting a null pointer does nothing, so a record without focus data needs no check.
  delete focusInfo;
  focusInfo = nullptr;
  // The list is tested first because the loop dereferences it; null entries inside it are harmless
  // to delete. The elements must go before the vector, which frees only its pointers.
  if (fdInfoArray != nullptr) {
    for (FaceDetectionInfo* face : *fdInfoArray) delete face;
    delete fdInfoArray;
    fdInfoArray = nullptr;
  }
}

std::string StereoConfigInfo::toString() {
  std::ostringstream out;
  out << "StereoConfigInfo:"
      << "\n    jpsWidth  = " << jpsWidth << "\n    jpsHeight = " << jpsHeight
      << "\n    maskWidth = " << maskWidth << "\n    maskHeight = " << maskHeight
      << "\n    posX = " << posX << "\n    posY = " << posY << "\n    viewWidth = " << viewWidth
      << "\n    viewHeight = " << viewHeight << "\n    imageOrientation = " << imageOrientation
      << "\n    depthOrientation = " << depthOrientation << "\n    mainCamPos = " << mainCamPos
      << "\n    touchCoordX1st = " << touchCoordX1st << "\n    touchCoordY1st = " << touchCoordY1st
      << "\n    faceCount = " << faceCount;
  if (focusInfo != nullptr) {
    out << "\n    " << focusInfo->toString();
  } else {
    out << "\n    focusInfo == null";
  }
  out << "\n    dofLevel = " << dofLevel << "\n    convOffset = " << convOffset
      << "\n    ldcWidth = " << ldcWidth << "\n    ldcHeight = " << ldcHeight
      << "\n    ldcBuffer length = " << ldcBuffer.size
      << "\n    clearImage length = " << clearImage.size << "\n    isFace = " << (isFace ? 1 : 0)
      << "\n    faceRatio = " << faceRatio << "\n    curDac = " << curDac
      << "\n    minDac = " << minDac << "\n    maxDac = " << maxDac;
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
