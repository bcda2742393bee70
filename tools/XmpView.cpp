/*
 * Parses an XMP packet once, at construction, and answers the queries from that parsed result.
 * Empty input or a packet that fails to parse leaves mMeta null, so properties() returns an empty
 * list and get() returns false instead of reporting an error.
 */
#include "tools/XmpView.h"

#include "stores/XmpMeta.h"
#include "tools/Console.h"

namespace cli {

XmpView::XmpView(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return;
  stereo::StereoBuffer packet;
  packet.data = const_cast<uint8_t*>(data);
  packet.size = static_cast<uint32_t>(size);
  QuietStderr quiet;
  stereo::Result<stereo::XmpMeta> meta = stereo::XmpMeta::parse(packet);
  if (meta.isOk()) mMeta.reset(new stereo::XmpMeta(std::move(meta).value()));
}

XmpView::~XmpView() = default;

std::vector<XmpView::Property> XmpView::properties() const {
  std::vector<Property> result;
  if (mMeta == nullptr) return result;
  for (stereo::XmpMeta::Leaf& leaf : mMeta->leafProperties()) {
    result.push_back({std::move(leaf.path), std::move(leaf.value)});
  }
  return result;
}

// value is assigned only on success, so a false return leaves the caller's previous content in
// place.
bool XmpView::get(const char* ns, const char* name, std::string& value) const {
  if (mMeta == nullptr || !mMeta->hasProperty(ns, name)) return false;
  stereo::Result<std::string> found = mMeta->getPropertyString(ns, name);
  if (!found.isOk()) return false;
  value = std::move(found).value();
  return true;
}

}  // namespace cli
