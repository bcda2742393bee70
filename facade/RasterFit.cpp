/*
 * Sets the size of a photo's main frame against the sizes its records state for their own rasters.
 * pictureOf reads the frame first and stops there if that fails; otherwise statedRasters opens the
 * same bytes as a Photo and gathers the candidates, which pictureOf then filters and judges one by
 * one. A record that cannot be read leaves its raster out and does not fail the rest.
 */
#include "facade/RasterFit.h"

#include <memory>

#include "ParallaxorApi.h"
#include "format/JpegFrame.h"
#include "format/PictureFit.h"

namespace stereo {

namespace {

struct RecordRaster {
  StatedRaster raster;
  std::vector<RecordKind> records;
};

// The rasters the photo's records state with their sizes; a record the photo lacks adds none.
// Read through a handle of its own, whose records own their buffers: the caller's pool (the
// tool's records of the same photo) is not touched.
std::vector<RecordRaster> statedRasters(ByteSpan file) {
  std::vector<RecordRaster> rasters;
  Result<Photo> photo = Photo::fromBytes(file.data, file.size);
  // The frame may have been read even so: the picture then stays known, with an empty raster list.
  if (!photo.isOk()) return rasters;
  Result<OwnedRecord<StereoDepthInfo>> depth = photo->readDepth();
  if (depth.isOk() && !(*depth)->depthBuffer.isEmpty()) {
    rasters.push_back({{"the depth buffer (DEPTHBF)", (*depth)->depthBufferWidth,
                        (*depth)->depthBufferHeight, false},
                       {RecordKind::Depth}});
  }
  const Result<DepthMap> map = photo->readDepthMap();
  if (map.isOk()) {
    const bool gdepth = map->coding.store == DepthCoding::Store::GDepth;
    // The store changes only the wording; either way the raster is listed under both record kinds.
    rasters.push_back({{gdepth ? "the depth map (GDepth)" : "the depth map (Dynamic Depth)",
                        map->codes.width, map->codes.height, false},
                       {RecordKind::Depth, RecordKind::Google}});
  }
  Result<OwnedRecord<SegmentMaskInfo>> segment = photo->readSegment();
  if (segment.isOk() && !(*segment)->maskBuffer.isEmpty()) {
    rasters.push_back({{"the segment mask", (*segment)->maskWidth, (*segment)->maskHeight, false},
                       {RecordKind::Segment}});
  }
  Result<OwnedRecord<StereoConfigInfo>> config = photo->readConfig();
  // No buffer is tested here, so the stated size alone decides whether there is a raster.
  if (config.isOk() && (*config)->viewWidth > 0 && (*config)->viewHeight > 0) {
    rasters.push_back(
        {{"the configuration's input image", (*config)->viewWidth, (*config)->viewHeight, true},
         {RecordKind::Config}});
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
  picture.orientation = frame->orientation;
  picture.text = sizeAndRatio(picture.width, picture.height) + ", Exif orientation " +
                 std::to_string(picture.orientation) + " (shown " +
                 orientationText(picture.orientation) + ")";
  for (const RecordRaster& stated : statedRasters(file)) {
    const StatedRaster& raster = stated.raster;
    // statedRasters checks that depth and mask buffers are not empty, not their sizes: a filled
    // mask stated as 0 x 480 is dropped here, before fits sees it.
    if (raster.width <= 0 || raster.height <= 0) continue;
    // The orientation is not passed on: it shows in the text only, and both calls get the frame's
    // width and height as readFrameSize gave them.
    picture.rasters.push_back({raster.what, raster.width, raster.height,
                               fits(raster, picture.width, picture.height),
                               howItLies(raster, picture.width, picture.height), stated.records});
  }
  return picture;
}

}  // namespace stereo
