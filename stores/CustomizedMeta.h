// The store over the customized-data map: APP15 type name ("JPSDATA", ...) to payload buffer.
// Buffers are views; the store copies pointers and sizes, never bytes, and frees no bytes.
#pragma once

#include <map>
#include <string>

#include "StereoBuffer.h"
#include "base/Status.h"

namespace stereo {

class CustomizedMeta {
 public:
  using Map = std::map<std::string, StereoBuffer>;

  // A non-null map holding at least one entry is borrowed and changed in place. For a null or
  // empty map the store makes its own, which passes to whoever calls serialize(); the caller's
  // empty map is never touched.
  explicit CustomizedMeta(Map* custData);
  // Deletes its own map only when serialize() never handed it out.
  virtual ~CustomizedMeta();
  CustomizedMeta(const CustomizedMeta&) = delete;
  CustomizedMeta& operator=(const CustomizedMeta&) = delete;

  // The entry's buffer (a view); NotFound, logged at D, when the map has no entry of the type.
  [[nodiscard]] Result<StereoBuffer> getPropertyBuffer(const std::string& name) const;
  // Enters name with value, or replaces the buffer of an existing entry. An empty buffer is
  // refused (BadValue): a section without bytes says nothing.
  [[nodiscard]] Status setPropertyBuffer(const std::string& name, const StereoBuffer& value);
  // The map itself (borrowed, or the store's own, whose ownership then passes to the caller).
  Map* serialize();

 private:
  Map* pCustData = nullptr;  // never null
  bool mOwnsMap = false;
};

}  // namespace stereo
