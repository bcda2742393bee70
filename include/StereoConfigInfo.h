/*
 * Holds the refocus settings of one photo as a plain record: sizes, positions, a focus area and a
 * list of faces, starting at zero, false, null or empty. The focus area and the face list hang off
 * it by raw pointers, so null means that nothing was attached and readers must test for it.
 * Nothing here keeps faceCount equal to the length of that list.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ParallaxorExport.h"
#include "StereoBuffer.h"

namespace stereo {

struct PARALLAXOR_EXPORT FocusInfo {
  int32_t focusType = 0;
  int32_t focusTop = 0;
  int32_t focusLeft = 0;
  int32_t focusRight = 0;
  int32_t focusBottom = 0;
  std::string toString();
};

struct PARALLAXOR_EXPORT FaceDetectionInfo {
  int32_t faceLeft = 0;
  int32_t faceTop = 0;
  int32_t faceRight = 0;
  int32_t faceBottom = 0;
  int32_t faceRip = 0;
  std::string toString();
};

// The refocus configuration of a photo. The record owns focusInfo, the list fdInfoArray and
// every entry in it; ldcBuffer and clearImage are views it never frees.
class PARALLAXOR_EXPORT StereoConfigInfo {
 public:
  StereoConfigInfo() = default;
  virtual ~StereoConfigInfo();
  // Two copies would hold the same owning pointers and free them twice, so the record is passed by
  // reference or pointer.
  StereoConfigInfo(const StereoConfigInfo&) = delete;
  StereoConfigInfo& operator=(const StereoConfigInfo&) = delete;
  std::string toString();

  std::string debugDir;
  int32_t jpsWidth = 0;
  int32_t jpsHeight = 0;
  int32_t maskWidth = 0;
  int32_t maskHeight = 0;
  int32_t posX = 0;
  int32_t posY = 0;
  int32_t viewWidth = 0;
  int32_t viewHeight = 0;
  int32_t imageOrientation = 0;
  int32_t depthOrientation = 0;
  int32_t mainCamPos = 0;
  int32_t touchCoordX1st = 0;
  int32_t touchCoordY1st = 0;
  int32_t faceCount = 0;
  FocusInfo* focusInfo = nullptr;
  std::vector<FaceDetectionInfo*>* fdInfoArray = nullptr;
  int32_t dofLevel = 0;
  float convOffset = 0.0f;
  int32_t ldcWidth = 0;
  int32_t ldcHeight = 0;
  StereoBuffer ldcBuffer;
  StereoBuffer clearImage;
  bool isFace = false;
  float faceRatio = 0.0f;
  int32_t curDac = 0;
  int32_t minDac = 0;
  int32_t maxDac = 0;
};

}  // namespace stereo
