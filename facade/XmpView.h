// Read-only look at an XMP packet through the library's XMP wrapper, with its bounds on depth,
// nodes and namespaces: a hostile packet is refused as it is for the library's reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace stereo {

class XmpMeta;

namespace inspect {

class XmpView {
 public:
  XmpView(const uint8_t* data, size_t size);
  ~XmpView();
  XmpView(const XmpView&) = delete;
  XmpView& operator=(const XmpView&) = delete;

  bool parsed() const { return mMeta != nullptr; }

  struct Property {
    std::string path;  // "QavRefocus:JpsWidth", "QavRefocus:FDInfo0/FD:FaceLeft", ...
    std::string value;
  };
  // Every leaf property, in the toolkit's order.
  std::vector<Property> properties() const;
  bool get(const char* ns, const char* name, std::string& value) const;

 private:
  std::unique_ptr<XmpMeta> mMeta;  // null when there was no packet or it was refused
};

}  // namespace inspect
}  // namespace stereo
