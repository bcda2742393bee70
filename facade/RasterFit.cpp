#include "facade/RasterFit.h"

#include <memory>

#include "Parallaxor.h"
#include "facade/Api.h"
#include "facade/DepthRead.h"
#include "format/JpegFrame.h"
#include "format/PictureFit.h"

namespace stereo {

namespace {

// The rasters the photo's records state with their sizes; a record the photo lacks adds none.
std::vector<StatedRaster> statedRasters(const StereoBuffer& photo) {
  android::sp<Parallaxor> px = new Parallaxor();  // its buffers go with it
  std::vector<StatedRaster> rasters;
  const std::string name = "the photo";
  Result<std::unique_ptr<StereoDepthInfo>> depth =
      readRecordFrom<StereoDepthInfo>(*px, photo, name);
  if (depth.isOk() && !(*depth)->depthBuffer.isEmpty()) {
    rasters.push_back({"the depth buffer (DEPTHBF)", (*depth)->depthBufferWidth,
                       (*depth)->depthBufferHeight, false});
  }
  const Result<StoredDepth> stored = readStoredDepth(*px, photo, name);
  if (stored.isOk()) {
    const Result<GreyRaster> map = decodeRaster(stored->map, "the depth map");
    if (map.isOk()) {
      const bool gdepth = stored->coding.store == DepthCoding::Store::GDepth;
      rasters.push_back({gdepth ? "the depth map (GDepth)" : "the depth map (Dynamic Depth)",
                         map->width, map->height, false});
    }
  }
  Result<std::unique_ptr<SegmentMaskInfo>> segment =
      readRecordFrom<SegmentMaskInfo>(*px, photo, name);
  if (segment.isOk() && !(*segment)->maskBuffer.isEmpty()) {
    rasters.push_back({"the segment mask", (*segment)->maskWidth, (*segment)->maskHeight, false});
  }
  Result<std::unique_ptr<StereoConfigInfo>> config =
      readRecordFrom<StereoConfigInfo>(*px, photo, name);
  if (config.isOk() && (*config)->viewWidth > 0 && (*config)->viewHeight > 0) {
    rasters.push_back(
        {"the configuration's input image", (*config)->viewWidth, (*config)->viewHeight, true});
  }
  return rasters;
}

}  // namespace

PhotoLayout::Picture pictureOf(ByteSpan file) {
  PhotoLayout::Picture picture;
  const Result<FrameSize> frame = readFrameSize(file);
  if (!frame.isOk()) return picture;
  picture.known = true;
  picture.width = frame->width;
  picture.height = frame->height;
  picture.orientation = exifOrientation(file);
  const StereoBuffer photo{const_cast<uint8_t*>(file.data), static_cast<uint32_t>(file.size)};
  for (const StatedRaster& raster : statedRasters(photo)) {
    if (raster.width <= 0 || raster.height <= 0) continue;
    picture.rasters.push_back({raster.what, raster.width, raster.height,
                               fits(raster, picture.width, picture.height),
                               howItLies(raster, picture.width, picture.height)});
  }
  return picture;
}

}  // namespace stereo
