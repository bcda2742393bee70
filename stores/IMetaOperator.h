#pragma once

#include <map>
#include <string>

#include "StereoBuffer.h"
#include "stores/DataCollections.h"

namespace stereo {

// Carries out a whole DataCollections against one store (an XMP packet or the customized map).
class IMetaOperator {
 public:
  virtual ~IMetaOperator() = default;
  virtual void read() = 0;
  virtual void write() = 0;
  // XMP operator: a new map {"XMP": packet} owned by the caller. Customized operator: the
  // store's map itself.
  virtual std::map<std::string, StereoBuffer>* serialize() = 0;
  virtual void setData(DataCollections* dataCollections) = 0;
};

// The constant empty buffer.
extern const StereoBuffer INVALID_BUFFER;

}  // namespace stereo
