// Read-only look at an XMP packet through the XMP toolkit (exempi).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

class XmpView {
 public:
  XmpView(const uint8_t* data, size_t size);
  ~XmpView();
  XmpView(const XmpView&) = delete;
  XmpView& operator=(const XmpView&) = delete;

  bool parsed() const { return mXmp != nullptr; }

  struct Property {
    std::string path;   // "QavRefocus:JpsWidth", "QavRefocus:FDInfo0/FD:FaceLeft", ...
    std::string value;
  };
  // Every leaf property, in the toolkit's order.
  std::vector<Property> properties() const;
  bool get(const char* ns, const char* name, std::string& value) const;

 private:
  void* mXmp = nullptr;
};

}  // namespace cli
