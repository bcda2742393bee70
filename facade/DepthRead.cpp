/*
 * Finds a photo's stored depth map and turns its codes into distances in metres, at the size of a
 * picture if wanted. readStoredDepth copies out the map with the coding values the photo itself
 * states, from GDepth or from a Dynamic Depth container. decodeRaster then makes grey codes of the
 * image bytes, and distancesOf maps these to metres, refusing when the range or its units are not
 * known. resampled scales codes by nearest neighbour, while resample scales distances by linear
 * interpolation. Failures come back as a Status whose Reason tells an absent map from a damaged
 * one.
 */
#include "facade/DepthRead.h"

#include <strings.h>

#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "GoogleStereoInfo.h"
#include "bytes/BufferManager.h"
#include "bytes/Utils.h"
#include "facade/Api.h"
#include "format/DepthCodec.h"
#include "container/DynamicDepthRead.h"
#include "format/DynamicDepth.h"
#include "stores/Namespaces.h"
#include "format/PackInfo.h"
#include "container/PackerManager.h"
#include "stores/XmpMeta.h"

namespace stereo {

namespace {

bool sameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The GDepth values of the photo's standard packet that are there and not empty.
struct GDepthValues {
  // An unset value means that the photo does not state it, which is kept apart from a stated zero.
  std::optional<std::string> format, near, far, units, mime;
  bool any() const { return format || near || far || units || mime; }
};

// A photo that can not be unpacked or whose packet does not parse gives no values at all, the same
// as one without GDepth.
GDepthValues gdepthValues(const StereoBuffer& photo, const JpegWalk* walked) {
  GDepthValues values;
  StereoBuffer bytes = photo;
  PackerManager manager;
  // The standard packet alone: no customized type, no extended chunk.
  std::unique_ptr<PackInfo> packInfo(manager.unpack(bytes, std::set<std::string>(), false, walked));
  if (packInfo == nullptr || packInfo->unpackedStandardXmpBuf.isEmpty()) return values;
  Result<XmpMeta> meta = XmpMeta::parse(packInfo->unpackedStandardXmpBuf);
  if (!meta.isOk()) return values;
  // A property that is present but empty counts as not stated, so Near="" leaves near unset.
  const auto take = [&](const char* name, std::optional<std::string>& out) {
    Result<std::string> value = meta->getPropertyString(ns::kGDepth.uri, name);
    if (value.isOk() && !value->empty()) out = std::move(value).value();
  };
  take("Format", values.format);
  take("Near", values.near);
  take("Far", values.far);
  take("Units", values.units);
  take("Mime", values.mime);
  return values;
}

// Two empty buffers are equal without calling memcmp, which must not be given null pointers even
// for a length of 0.
bool sameBytes(const StereoBuffer& a, const StereoBuffer& b) {
  return a.size == b.size && (a.size == 0 || std::memcmp(a.data, b.data, a.size) == 0);
}

// The first error of a container that was found, as its damage.
Status containerDamage(const dd::Container& c) {
  for (const dd::Finding& f : c.findings) {
    if (f.error) return Status(Reason::DamagedStore, "the Dynamic Depth container: " + f.text);
  }
  return Status(Reason::DamagedStore, "the Dynamic Depth container can not be read");
}

// Near and far are taken over only when their texts are there, because the parsed number alone can
// not tell a missing value from a real one. A value left out here is later named as missing by
// distancesOf.
Result<StoredDepth> fromContainer(const StereoBuffer& photo, const dd::Container& c) {
  const dd::Camera* camera = c.depthCamera();
  const dd::Item* item = camera == nullptr ? nullptr : c.itemByUri(camera->depthMap.depthUri);
  if (item == nullptr) {
    return Status(Reason::NotHeld, "the Dynamic Depth container holds no depth map");
  }
  const dd::DepthMap& d = camera->depthMap;
  StoredDepth stored;
  stored.coding.store = DepthCoding::Store::DynamicDepth;
  if (!d.format.empty()) stored.coding.format = d.format;
  if (!d.nearText.empty()) stored.coding.near = d.near;
  if (!d.farText.empty()) stored.coding.far = d.far;
  if (!d.units.empty()) stored.coding.units = d.units;
  stored.map = BufferManager::copyOut(dd::itemBytes(photo, *item));
  // Confidence is optional: a URI that leads to no item gives a result without it and no failure.
  const dd::Item* confidence = d.confidenceUri.empty() ? nullptr : c.itemByUri(d.confidenceUri);
  if (confidence != nullptr)
    stored.confidence = BufferManager::copyOut(dd::itemBytes(photo, *confidence));
  return stored;
}

// Metres per unit the photo states; not-metric for units that are no length.
Result<double> metresPerUnit(const DepthCoding& coding) {
  // Without Units the values are taken as metres. GDepth units must be exactly m or mm, so Near
  // 500 in mm is 0.5 metres, while a container's Meters may be in any letter case. The
  // vocabularies are not mixed: mm in a container is refused.
  if (!coding.units) return 1.0;
  const std::string& units = *coding.units;
  if (coding.store == DepthCoding::Store::GDepth) {
    if (units == "m") return 1.0;
    if (units == "mm") return 0.001;
  } else if (sameText(units, "Meters")) {
    return 1.0;
  }
  return Status(Reason::NotMetric,
                "the depth map's Units are " + units + ": its values are no distances");
}

// Grids beyond this are refused before any allocation: a frame header may state up to 65535 x
// 65535, which as float distances would be 17 GB.
constexpr uint64_t kMaxResampledPixels = 256ull * 1024 * 1024;

Status checkGrid(const PictureSize& size) {
  // The sides are widened to 64 bits before they are multiplied, so the product can not overflow.
  // A picture of 16384 x 16384 is exactly the limit and passes; 16385 x 16384 is refused.
  if (size.width <= 0 || size.height <= 0 ||
      uint64_t(size.width) * uint64_t(size.height) > kMaxResampledPixels) {
    return Status(Reason::TooLarge, "a picture of " + std::to_string(size.width) + " x " +
                                        std::to_string(size.height) +
                                        " is beyond what the depth is resampled to");
  }
  return Status::ok();
}

// OpenCV reports its failures (memory among them) as exceptions of its own.
Status resampleFailure(const cv::Exception& e) {
  return Status(Reason::OutOfMemory, std::string("resampling failed: ") + e.what());
}

}  // namespace

// Decides between two sources. If the photo states any GDepth value, the record's map is used and
// the container is not consulted. If it states none, a container whose depth item equals the
// record's map, or stands in for a missing one, supplies both map and coding. A record map that
// differs from the container's is returned as GDepth with no coding values.
Result<StoredDepth> readStoredDepth(Parallaxor& px, ByteSpan bytes, const std::string& name,
                                    const JpegWalk* walked) {
  Status damage;
  PX_ASSIGN_OR_RETURN(std::unique_ptr<GoogleStereoInfo> google,
                      readRecordFrom<GoogleStereoInfo>(px, bytes, name, &damage, walked));
  // The packers and the container read take the photo as the records' buffer.
  const StereoBuffer photo = BufferManager::viewOf(bytes);
  const GDepthValues values = gdepthValues(photo, walked);
  // The Google record takes a Dynamic Depth container's map only when the photo states no
  // GDepth values and holds no GDepth map: the container decides which of the two it is.
  if (!values.any()) {
    const dd::Container c = dd::fileMayHoldContainer(photo, walked)
                                ? dd::readContainer(photo, walked)
                                : dd::Container();
    const dd::Camera* camera = c.valid() ? c.depthCamera() : nullptr;
    const dd::Item* item = camera == nullptr ? nullptr : c.itemByUri(camera->depthMap.depthUri);
    // A broken container is a failure only when the record has no map either; otherwise the
    // record's map is still returned.
    if (google->depthMap.isEmpty() && c.found && !c.valid()) return containerDamage(c);
    if (item != nullptr &&
        (google->depthMap.isEmpty() || sameBytes(google->depthMap, dd::itemBytes(photo, *item)))) {
      return fromContainer(photo, c);
    }
  }
  if (google->depthMap.isEmpty()) {
    // Damage met while reading the record matters only now that no map was found: a damaged photo
    // is told apart from one that never held depth.
    if (!damage.isOk()) return damage;
    return Status(Reason::NotHeld, "the photo holds no depth map");
  }
  StoredDepth stored;
  stored.coding.store = DepthCoding::Store::GDepth;
  // The record's numbers are the stated texts parsed; where the photo states none they are
  // the record's defaults, which are no data.
  if (values.format) stored.coding.format = google->depthFormat;
  if (values.near) stored.coding.near = google->depthNear;
  if (values.far) stored.coding.far = google->depthFar;
  stored.coding.units = values.units;
  // Copied out because google owns the record and is released on return.
  stored.map = BufferManager::copyOut(google->depthMap);
  return stored;
}

// what names the image in the error text. Codes of 8 bits are held in 16-bit samples without being
// scaled up, so bits has to travel with them: distancesOf picks the largest code from it.
Result<GreyRaster> decodeRaster(const std::vector<uint8_t>& image, const char* what) {
  dd::GreyImage decoded;
  const StereoBuffer bytes = BufferManager::viewOf(ByteSpan{image.data(), image.size()});
  if (!dd::decodeGreyImage(bytes, decoded)) {
    return Status(Reason::BadImage,
                  std::string(what) + " is neither a grey PNG of 8 or 16 bits nor a JPEG");
  }
  GreyRaster raster;
  raster.width = decoded.width;
  raster.height = decoded.height;
  raster.bits = decoded.bits;
  raster.samples = std::move(decoded.samples);
  return raster;
}

// Collects every missing value before refusing, so one message names them all, for example " Near
// Far".
Result<Distances> distancesOf(const DepthCoding& coding, const GreyRaster& codes) {
  std::string missing;
  if (!coding.format) missing += " Format";
  if (!coding.near) missing += " Near";
  if (!coding.far) missing += " Far";
  if (!missing.empty()) {
    return Status(Reason::NotHeld, "the photo does not state its depth range (missing:" + missing +
                                       "): its depth codes are no distances");
  }
  std::string format;
  // Letter case is ignored in the photo's text, but format is set to one fixed spelling, which the
  // exact comparison in the range check below relies on.
  if (sameText(*coding.format, "RangeInverse")) {
    format = "RangeInverse";
  } else if (sameText(*coding.format, "RangeLinear")) {
    format = "RangeLinear";
  } else {
    return Status(Reason::Unsupported, "the depth Format " + *coding.format +
                                           " is neither RangeInverse nor RangeLinear");
  }
  PX_ASSIGN_OR_RETURN(const double unit, metresPerUnit(coding));
  const double near = *coding.near;
  const double far = *coding.far;
  // Written as !(near < far) so that an empty range with near equal to far is refused too. Near 0
  // is allowed for RangeLinear only, as the inverse of 0 is not finite.
  if (!std::isfinite(near) || !std::isfinite(far) || near < 0 || !(near < far) ||
      (format == "RangeInverse" && near <= 0)) {
    return Status(Reason::DamagedStore, "the depth range " + format + " " + Utils::d2str(near) +
                                            " to " + Utils::d2str(far) + " holds no distances");
  }
  Distances out;
  out.coding = coding;
  out.nearMetres = near * unit;
  out.farMetres = far * unit;
  out.width = codes.width;
  out.height = codes.height;
  // Codes are decoded in the photo's own units and multiplied by unit afterwards. With a range of
  // 500 to 4000 in mm, nearMetres is 0.5 and farMetres 4.0, while coding keeps the stated 500 and
  // 4000.
  const double max = codes.bits == 16 ? 65535 : 255;
  out.metres.resize(codes.samples.size());
  for (size_t i = 0; i < codes.samples.size(); ++i) {
    out.metres[i] =
        static_cast<float>(dd::decodeDepth(format, near, far, codes.samples[i], max) * unit);
  }
  return out;
}

Result<GreyRaster> resampled(const GreyRaster& raster, const PictureSize& size) {
  // A raster that already has the size is returned as a copy before the grid limit is tested, so
  // the limit applies only where a new grid is made.
  if (raster.width == size.width && raster.height == size.height) return raster;
  PX_TRY(checkGrid(size));
  try {
    // The matrix wraps the samples without copying them; the const_cast is needed for its
    // constructor, and the source is only read.
    const cv::Mat from(raster.height, raster.width, CV_16UC1,
                       const_cast<uint16_t*>(raster.samples.data()));
    GreyRaster out;
    out.width = size.width;
    out.height = size.height;
    out.bits = raster.bits;
    out.samples.resize(static_cast<size_t>(size.width) * size.height);
    // Wraps out.samples, so that resize writes straight into the result. This holds because size
    // and type already match what resize produces; otherwise OpenCV would allocate a buffer of its
    // own and the samples would stay zero.
    cv::Mat to(size.height, size.width, CV_16UC1, out.samples.data());
    // Codes are no quantities to blend: a code between two planes is a distance neither holds.
    cv::resize(from, to, to.size(), 0, 0, cv::INTER_NEAREST_EXACT);
    return out;
  } catch (const cv::Exception& e) {
    return resampleFailure(e);
  }
}

// Works in place but on a separate buffer: the distances are replaced only after resize has
// succeeded, so a resampling failure leaves them as they were. nearMetres and farMetres need no
// update, since a linear blend of distances stays between the values it is made from.
Status resample(Distances& distances, const PictureSize& size) {
  if (distances.width == size.width && distances.height == size.height) return Status::ok();
  PX_TRY(checkGrid(size));
  try {
    const cv::Mat from(distances.height, distances.width, CV_32FC1, distances.metres.data());
    std::vector<float> metres(static_cast<size_t>(size.width) * size.height);
    cv::Mat to(size.height, size.width, CV_32FC1, metres.data());
    cv::resize(from, to, to.size(), 0, 0, cv::INTER_LINEAR);
    distances.metres = std::move(metres);
    distances.width = size.width;
    distances.height = size.height;
    return Status::ok();
  } catch (const cv::Exception& e) {
    return resampleFailure(e);
  }
}

}  // namespace stereo
