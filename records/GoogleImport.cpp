/*
 * Fills the Google record's depth map and clear image from a Dynamic Depth container, located
 * through the photo's bytes and its two XMP packets. What the container read found goes to the
 * caller before validity is judged, so a refusal comes with its reasons. The depth item is reached
 * through the depth camera's URI, the clear image through the original camera's.
 */
#include "records/GoogleImport.h"

#include "bytes/BufferManager.h"
#include "container/DynamicDepthRead.h"
#include "format/DynamicDepth.h"

namespace stereo {
namespace dd {

bool fillGoogleRecord(const StereoBuffer& file, const StereoBuffer& standardXmp,
                      const StereoBuffer& extendedXmp, GoogleStereoInfo& info,
                      std::vector<std::string>& notes, std::string* damage) {
  const Container c = readContainer(file, standardXmp, extendedXmp);
  if (!c.found) {
    if (c.olderGoogleContainer)
      notes.push_back("the photo has an older Google container, not a depth photo");
    return false;
  }
  for (const Finding& f : c.findings) {
    notes.push_back(f.text);
    // A string that already holds text is not overwritten, so damage keeps the first error; later
    // ones are found in notes.
    if (f.error && damage != nullptr && damage->empty()) *damage = f.text;
  }
  if (!c.valid()) return false;
  const Camera* camera = c.depthCamera();
  const Item* depth = camera == nullptr ? nullptr : c.itemByUri(camera->depthMap.depthUri);
  if (depth == nullptr) return false;
  const DepthMap& d = camera->depthMap;
  // The record outlives the read; the file's bytes are a mapping of the photo, which another
  // program may change in place after it: the record keeps copies.
  if (!BufferManager::createCopy(itemBytes(file, *depth), info.depthMap)) return false;
  info.depthMime = depth->mime;
  info.depthFormat = d.format;
  info.depthNear = d.near;
  info.depthFar = d.far;
  const Camera* original = c.originalCamera();
  // The clear image is optional: with no original camera, or a URI that matches no item,
  // clearImage and imageMime stay as they were and the call still succeeds.
  if (original != nullptr) {
    const Item* image = c.itemByUri(original->imageUri);
    if (image != nullptr) {
      if (!BufferManager::createCopy(itemBytes(file, *image), info.clearImage)) return false;
      info.imageMime = image->mime;
    }
  }
  if (!d.confidenceUri.empty()) notes.push_back("the confidence map has no field in the record");
  return true;
}

}  // namespace dd
}  // namespace stereo
