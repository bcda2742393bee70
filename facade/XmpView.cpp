/*
 * Parses the packet once, in the constructor, and answers later reads from the parsed result;
 * without one, they give an empty list or false.
 */
#include "facade/XmpView.h"

#include "stores/XmpMeta.h"

namespace stereo {
namespace inspect {

XmpView::XmpView(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return;
  StereoBuffer packet;
  packet.data = const_cast<uint8_t*>(data);
  packet.size = static_cast<uint32_t>(size);
  Result<XmpMeta> meta = XmpMeta::parse(packet);
  if (meta.isOk()) mMeta.reset(new XmpMeta(std::move(meta).value()));
}

XmpView::~XmpView() = default;

std::vector<XmpView::Property> XmpView::properties() const {
  std::vector<Property> result;
  if (mMeta == nullptr) return result;
  for (XmpMeta::Leaf& leaf : mMeta->leafProperties()) {
    result.push_back({std::move(leaf.path), std::move(leaf.value)});
  }
  return result;
}

// value is written only on success, so a caller's default survives a missing property and a failed
// read alike.
bool XmpView::get(const char* ns, const char* name, std::string& value) const {
  if (mMeta == nullptr || !mMeta->hasProperty(ns, name)) return false;
  Result<std::string> found = mMeta->getPropertyString(ns, name);
  if (!found.isOk()) return false;
  value = std::move(found).value();
  return true;
}

}  // namespace inspect
}  // namespace stereo
