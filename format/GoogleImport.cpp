/*
 * Turns a Dynamic Depth container into a flat record: it reads the container, picks the depth
 * camera, resolves the image URIs to items and stores their bytes and types with the depth format
 * and range.
 */
#include "format/GoogleImport.h"

#include "format/DynamicDepth.h"

namespace stereo {
namespace dd {

bool fillGoogleRecord(const StereoBuffer& file, const StereoBuffer& standardXmp,
                      const StereoBuffer& extendedXmp, GoogleStereoInfo& info,
                      std::vector<std::string>& notes) {
  const Container c = readContainer(file, standardXmp, extendedXmp);
  if (!c.found) {
    if (c.olderGoogleContainer)
      notes.push_back("the photo has an older Google container, not a depth photo");
    return false;
  }
  for (const Finding& f : c.findings) notes.push_back(f.text);
  if (!c.valid()) return false;
  const Camera* camera = c.depthCamera();
  if (camera == nullptr) return false;
  const DepthMap& d = camera->depthMap;
  const Item* depth = c.itemByUri(d.depthUri);
  if (depth == nullptr) return false;
  // The record is first touched here, after the last check that can fail: a false return leaves
  // info as it was, while notes may already hold the findings. The clear image below is optional.
  info.depthMap = itemBytes(file, *depth);
  info.depthMime = depth->mime;
  info.depthFormat = d.format;
  info.depthNear = d.near;
  info.depthFar = d.far;
  const Camera* original = c.originalCamera();
  if (original != nullptr) {
    const Item* image = c.itemByUri(original->imageUri);
    if (image != nullptr) {
      info.clearImage = itemBytes(file, *image);
      info.imageMime = image->mime;
    }
  }
  if (!d.confidenceUri.empty()) notes.push_back("the confidence map has no field in the record");
  return true;
}

}  // namespace dd
}  // namespace stereo
