#pragma once

#include <map>
#include <string>

#include "StereoBuffer.h"
#include "base/NonCopyable.h"
#include "base/Status.h"

namespace stereo {

// The serialised stores of a parser after write(): pool buffers and, when the parser has a
// customized operator, the customized map (ownership passes to whoever packs it).
struct SerializedInfo {
  // Whether a serialised packet holds any property, as its parser knows from the object it
  // serialised; UNKNOWN makes the reader parse the packet to find out.
  enum PropertyState { UNKNOWN = -1, NONE = 0, SOME = 1 };

  StereoBuffer standardXmp;
  StereoBuffer extendedXmp;
  std::map<std::string, StereoBuffer>* customizedData = nullptr;
  int extendedXmpProperties = UNKNOWN;
};

// A parser stands over stores it was given; one is used through this base, never copied.
class IParser : NonCopyable {
 public:
  virtual ~IParser() = default;
  virtual void read() = 0;
  // Puts the record into the stores; a store that refuses a value fails the write.
  [[nodiscard]] virtual Status write() = 0;
  virtual SerializedInfo* serialize() = 0;
  // True when a packet that the parser was given is present but could not be parsed; a file
  // write must then refuse rather than replace the packet with one built from nothing.
  virtual bool hasDamagedStore() const { return false; }
  // The whole file a parser created by buffer reads from, for records that also take data
  // appended after the image (a Dynamic Depth container). Parsers that need none ignore it.
  virtual void setFileBuffer(const StereoBuffer& /*file*/) {}
  // True (with an E line) when the record holds something that the parser would store under a
  // label that does not describe it; a file write must then refuse.
  virtual bool rejectsRecord() const { return false; }
};

}  // namespace stereo
