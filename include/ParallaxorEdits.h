// What an edit of a stored record is checked for before the library writes it, for a caller
// (the tool's write and refocus, the Python module's writes) that changes fields by name
// (ParallaxorFields.h): raw buffers that agree with the sizes describing them, and a depth map
// stored as the PNG that GDepth's Mime names.
//
//   for (const stereo::SizedBuffer& sized : stereo::sizedBuffers())
//     if (stereo::Status agrees = stereo::checkBufferSize(&*depth, sized); !agrees.isOk()) ...
//   stereo::Result<stereo::StoredDepthMap> map = stereo::depthMapToStore(*depth, raw, size);
//
// Ownership: the records are the caller's, read during the call only; every returned vector is
// the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ParallaxorExport.h"
#include "ParallaxorFields.h"
#include "ParallaxorStatus.h"
#include "StereoDepthInfo.h"

namespace stereo {

// A raw buffer and the fields that give its width and height, one byte per pixel (the depth
// buffer, the segment mask), by their record names.
struct SizedBuffer {
  const char* buffer;
  const char* width;
  const char* height;
};
PARALLAXOR_EXPORT const std::vector<SizedBuffer>& sizedBuffers();

// How a message names a field: the record's name unless a caller shows another (Python's
// snake_case).
using FieldNamer = std::function<std::string(const std::string&)>;

// Ok when the record's buffer agrees with its sizes (an empty buffer, or a record without these
// fields, always does); bad-value with a sentence otherwise: the library stores what it is
// given, and a reader would take the wrong rows.
PARALLAXOR_EXPORT Status checkBufferSize(RecordRef record, const SizedBuffer& sized,
                                         const FieldNamer& shown = FieldNamer());

// The bytes a depth record stores as its depth map, from the bytes a caller gives: a PNG that
// decodes as it is; raw depth of the record's size (the depth map's, or else the depth
// buffer's) as its 8-bit grey PNG, which encoded says. bad-image for a PNG that does not
// decode, bad-value for raw bytes of another size; shown names the field in the sentence.
struct StoredDepthMap {
  std::vector<uint8_t> bytes;
  bool encoded = false;
};
PARALLAXOR_EXPORT Result<StoredDepthMap> depthMapToStore(const StereoDepthInfo& depth,
                                                         const uint8_t* data, size_t size,
                                                         const std::string& shown = "depthMap");

}  // namespace stereo
