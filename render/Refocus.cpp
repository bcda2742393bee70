// The renderer's public calls (ParallaxorRender.h): checks, the photo's inputs, JPEG in and out,
// and the store of a rendered picture through the photo's locked edit.
#include <turbojpeg.h>

#include <cmath>
#include <memory>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "ParallaxorRender.h"
#include "base/Status.h"
#include "render/RefocusCore.h"

namespace stereo {

namespace {

// Running out of memory fails the call, as everywhere in the API.
template <typename Operation>
auto guardedRender(Operation operation) -> decltype(operation()) {
  // Only these two exception types become a Status; others pass through to the caller.
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return Status(Reason::OutOfMemory, "out of memory, nothing rendered");
  } catch (const cv::Exception& e) {
    return Status(Reason::Internal, std::string("the image library failed: ") + e.what());
  }
}

// Owns a TurboJPEG handle, so each early return and each exception in the codecs below still
// destroys it. Copying is deleted because two owners would destroy the same handle twice.
struct TjHandle {
  explicit TjHandle(tjhandle h) : handle(h) {}
  ~TjHandle() {
    if (handle != nullptr) tjDestroy(handle);
  }
  TjHandle(const TjHandle&) = delete;
  TjHandle& operator=(const TjHandle&) = delete;
  tjhandle handle;
};

// Adds what to a failure, so the caller learns which of the photo's stored images did not decode.
Result<RgbImage> decodeStored(const StereoBuffer& buffer, const char* what) {
  Result<RgbImage> image = decodeJpeg(buffer.data, buffer.size);
  if (!image.isOk()) return image.status().within(what);
  return image;
}

}  // namespace

// Checks the rasters, finds the focus pixel, settles the distance, then builds the lens and
// renders; the first failure ends the call with its Status. The focus pixel is worked out even
// when params give the distance, because the result reports it in either case.
Result<Refocused> renderRefocus(const RgbImage& image, const DepthRaster& depth,
                                const RefocusParams& params) {
  return guardedRender([&]() -> Result<Refocused> {
    PX_TRY(render::checkRasters(image, depth));
    PX_ASSIGN_OR_RETURN(const auto point, render::focusPixel(params, image.width, image.height));
    double distance = params.distance;
    if (params.focus != RefocusParams::Focus::Distance) {
      // The depth under the focus pixel replaces params.distance, which is ignored in this case.
      distance = render::distanceAt(depth, image.width, image.height, point.first, point.second);
    } else if (!(distance > 0 && std::isfinite(distance))) {
      // Zero, negative, infinite and NaN distances all end here; the distance is a divisor further
      // down.
      return Status(Reason::BadValue, "focal distance " + std::to_string(distance) +
                                          " m is not a finite distance above 0");
    }
    PX_ASSIGN_OR_RETURN(const render::Lens lens, render::lensFor(params, image.width, distance));
    const render::InverseDepth inverse(image, depth);
    Refocused out;
    out.image = render::renderLayers(image, inverse, lens);
    out.focalDistance = distance;
    // A fraction of the picture's width: lens.k of 40 at 2 m in a picture 1000 wide gives 40 / 2 /
    // 1000 = 0.02.
    out.blurAtInfinity = lens.k / distance / image.width;
    // The point is reported twice, as fractions of the picture and as whole pixels cut down: 250.5
    // in a width of 1000 gives 0.2505 and pixel 250.
    out.focalPointX = point.first / image.width;
    out.focalPointY = point.second / image.height;
    out.pixelX = static_cast<int>(point.first);
    out.pixelY = static_cast<int>(point.second);
    return out;
  });
}

Result<RefocusInputs> refocusInputs(const Photo& photo) {
  return guardedRender([&]() -> Result<RefocusInputs> {
    // The depth first: a photo without one has nothing to render from.
    Result<Distances> distances = photo.readDistances(Sampling::AsStored);
    if (!distances.isOk()) return distances.status().within("no depth to render from");
    PX_ASSIGN_OR_RETURN(OwnedRecord<GoogleStereoInfo> google, photo.readGoogle());
    PX_ASSIGN_OR_RETURN(OwnedRecord<StereoConfigInfo> config, photo.readConfig());
    RefocusInputs inputs;
    // The all-in-focus picture: the configuration's clear image, GImage's, else the picture.
    if (!config->clearImage.isEmpty()) {
      // A clear image that is present but does not decode fails the call; the next source is tried
      // only when this one is empty.
      PX_ASSIGN_OR_RETURN(inputs.image, decodeStored(config->clearImage, "the clear image"));
    } else if (!google->clearImage.isEmpty()) {
      PX_ASSIGN_OR_RETURN(inputs.image, decodeStored(google->clearImage, "GImage's clear image"));
    } else {
      PX_ASSIGN_OR_RETURN(inputs.image, decodeJpeg(photo.data(), photo.size()));
    }
    inputs.depth.width = distances->width;
    inputs.depth.height = distances->height;
    // Moved rather than copied, so distances->metres must not be read after this; the near and far
    // values used below are untouched.
    inputs.depth.metres = std::move(distances->metres);
    // A RangeLinear map from 0 m puts its nearest samples at 0 m: they are taken as half a code
    // step instead, a distance a lens can focus on.
    const float nearest = static_cast<float>(
        std::max(distances->nearMetres, (distances->farMetres - distances->nearMetres) / 510));
    // For 0 to 5.1 m the floor is 5.1 / 510 = 0.01 m, 510 being twice the top 8-bit code. NaN
    // fails d >= nearest as well, so it also becomes the floor.
    for (float& d : inputs.depth.metres) {
      if (!(d >= nearest) || !std::isfinite(d)) d = nearest;
    }
    if (inputs.depth.width > inputs.image.width || inputs.depth.height > inputs.image.height) {
      // A map finer than the picture is brought down to it.
      cv::Mat metres(inputs.depth.height, inputs.depth.width, CV_32F, inputs.depth.metres.data());
      // Each axis is limited by itself: an 800 x 300 map over a 640 x 480 picture becomes 640 x
      // 300.
      const int w = std::min(inputs.depth.width, inputs.image.width);
      const int h = std::min(inputs.depth.height, inputs.image.height);
      // metres only wraps the vector's memory, so the result needs a Mat of its own; the vector is
      // overwritten last, once nothing reads through metres any more.
      cv::Mat small;
      cv::resize(metres, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
      inputs.depth.width = w;
      inputs.depth.height = h;
      inputs.depth.metres.assign(small.begin<float>(), small.end<float>());
    }
    return inputs;
  });
}

// Reads and decodes the photo on each call. To try several focal points on one photo, call
// refocusInputs() once and pass its result to the other overload.
Result<Refocused> renderRefocus(const Photo& photo, const RefocusParams& params) {
  PX_ASSIGN_OR_RETURN(const RefocusInputs inputs, refocusInputs(photo));
  return renderRefocus(inputs.image, inputs.depth, params);
}

Result<std::vector<uint8_t>> encodeJpeg(const RgbImage& image, int quality) {
  // TurboJPEG is given no buffer length and reads by width and height, so a short pixel vector
  // would be read past its end. The cast keeps the product out of int, which 30000 x 30000 x 3 =
  // 2,700,000,000 would overflow.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * 3) {
    return Status(Reason::BadValue, "the image is empty or its pixels are not width x height x 3");
  }
  if (quality < 1 || quality > 100) {
    return Status(Reason::BadValue, "JPEG quality " + std::to_string(quality) + " is not 1..100");
  }
  return guardedRender([&]() -> Result<std::vector<uint8_t>> {
    TjHandle tj(tjInitCompress());
    if (tj.handle == nullptr) return Status(Reason::Internal, "libjpeg-turbo did not start");
    // Null with size 0 makes TurboJPEG allocate the output itself, and that memory must go back
    // through tjFree.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj.handle, image.pixels.data(), image.width, 0, image.height, TJPF_RGB, &jpeg,
                    &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT) != 0) {
      const std::string why = tjGetErrorStr2(tj.handle);
      tjFree(jpeg);
      return Status(Reason::Internal, "the JPEG could not be encoded (" + why + ")");
    }
    // Takes ownership before the copy below, so the buffer is freed even when the vector cannot be
    // allocated.
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(jpeg, tjFree);
    return std::vector<uint8_t>(jpeg, jpeg + size);
  });
}

Result<RgbImage> decodeJpeg(const uint8_t* data, size_t size) { return decodeJpeg(data, size, 1); }

Result<RgbImage> decodeJpeg(const uint8_t* data, size_t size, int scaleDenominator) {
  if (scaleDenominator != 1 && scaleDenominator != 2 && scaleDenominator != 4 &&
      scaleDenominator != 8) {
    return Status(Reason::BadValue, "a JPEG decodes at 1/1, 1/2, 1/4 or 1/8, not 1/" +
                                        std::to_string(scaleDenominator));
  }
  if (data == nullptr || size == 0) return Status(Reason::BadImage, "no JPEG to decode");
  return guardedRender([&]() -> Result<RgbImage> {
    TjHandle tj(tjInitDecompress());
    if (tj.handle == nullptr) return Status(Reason::Internal, "libjpeg-turbo did not start");
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    // The header gives the full size, from which the pixel buffer is sized before decoding.
    if (tjDecompressHeader3(tj.handle, data, size, &width, &height, &subsampling, &colourspace) !=
            0 ||
        width <= 0 || height <= 0) {
      return Status(Reason::BadImage,
                    std::string("not a JPEG that decodes (") + tjGetErrorStr2(tj.handle) + ")");
    }
    const tjscalingfactor scale{1, scaleDenominator};
    RgbImage image;
    // TJSCALED rounds up: a width of 1001 at 1/8 becomes 126, not 125. The decoder picks its scale
    // from these sizes, so they must be computed by the same rule.
    image.width = TJSCALED(width, scale);
    image.height = TJSCALED(height, scale);
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * 3);
    // A nonzero result may be a mere warning, as for a file cut short; the picture is then kept,
    // and only a fatal error fails the call.
    if (tjDecompress2(tj.handle, data, size, image.pixels.data(), image.width, 0, image.height,
                      TJPF_RGB, TJFLAG_ACCURATEDCT) != 0 &&
        tjGetErrorCode(tj.handle) == TJERR_FATAL) {
      return Status(Reason::BadImage,
                    std::string("the JPEG does not decode (") + tjGetErrorStr2(tj.handle) + ")");
    }
    return image;
  });
}

// Encodes before touching the photo, so a bad image or quality leaves it unchanged.
Status storeRefocus(Photo& photo, const Refocused& rendered, int quality) {
  PX_ASSIGN_OR_RETURN(const std::vector<uint8_t> jpeg, encodeJpeg(rendered.image, quality));
  // The values are matched by position, so their order must follow the fields of GFocusValues.
  const GFocusValues focus{rendered.focalPointX, rendered.focalPointY, rendered.focalDistance,
                           rendered.blurAtInfinity};
  const int x = rendered.pixelX;
  const int y = rendered.pixelY;
  return photo.editRefocus(
      [x, y](StereoConfigInfo& config) {
        // The configuration takes whole pixels of the rendered picture, while focus above carries
        // the same point as fractions.
        config.touchCoordX1st = x;
        config.touchCoordY1st = y;
        return Status::ok();
      },
      jpeg, focus);
}

}  // namespace stereo
