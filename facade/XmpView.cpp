#include "facade/XmpView.h"

#include "stores/XmpMeta.h"

namespace stereo {
namespace inspect {

XmpView::XmpView(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return;
  StereoBuffer packet;
  packet.data = const_cast<uint8_t*>(data);
  packet.size = static_cast<uint32_t>(size);
  std::unique_ptr<XmpMeta> meta(new XmpMeta(packet));
  if (!meta->parseFailed()) mMeta = std::move(meta);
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

bool XmpView::get(const char* ns, const char* name, std::string& value) const {
  if (mMeta == nullptr || !mMeta->hasProperty(ns, name)) return false;
  return mMeta->getPropertyString(ns, name, &value);
}

}  // namespace inspect
}  // namespace stereo
