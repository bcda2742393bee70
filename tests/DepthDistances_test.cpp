// The public API's depth: the stored map decoded, turned into metres by the coding the photo
// states, from GDepth and from both Dynamic Depth profiles, on the map's grid and the picture's;
// and what holds no distances refused with its reason instead of made-up metres.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "FacadeFixtures.h"
#include "ParallaxorApi.h"
#include "stores/Namespaces.h"
#include "support/DepthScene.h"
#include "support/TestSupport.h"

namespace {

using stereo::DepthCoding;
using stereo::Reason;
using testsupport::Bytes;
using testsupport::DepthCodingCase;
using testsupport::DepthScene;

const DepthCodingCase kCodings[] = {
    {"RangeLinear", 0.5, 10.5, 8},
    {"RangeLinear", 0.5, 10.5, 16},
    {"RangeInverse", 0.5, 20, 8},
    {"RangeInverse", 0.5, 20, 16},
};

std::string nameOf(const DepthCodingCase& c) {
  return std::string(c.format) + " " + std::to_string(c.bits) + "-bit";
}

stereo::Photo photoOf(const Bytes& bytes) {
  stereo::Result<stereo::Photo> photo = stereo::Photo::fromBytes(bytes);
  EXPECT_TRUE(photo.isOk()) << photo.status().message();
  return std::move(photo).value();
}

Bytes converted(stereo::Result<stereo::Converted> result) {
  EXPECT_TRUE(result.isOk()) << result.status().message();
  return result.isOk() ? result.value().bytes : Bytes();
}

// Every pixel within one step of the coding the photo states (and of each coding the value went
// through on its way, whose steps add up), the near object nearer than the box, the box nearer
// than the wall.
void expectScene(const DepthScene& scene, const stereo::Distances& d,
                 const std::vector<DepthCodingCase>& codings, const std::string& what) {
  ASSERT_EQ(d.width, DepthScene::kWidth) << what;
  ASSERT_EQ(d.height, DepthScene::kHeight) << what;
  ASSERT_EQ(d.metres.size(), scene.truth.size()) << what;
  size_t wrong = 0;
  double worst = 0;
  for (size_t i = 0; i < scene.truth.size(); ++i) {
    const double tolerance = testsupport::sceneTolerance(scene.truth[i], codings);
    const double error = std::fabs(d.metres[i] - scene.truth[i]);
    if (error > tolerance) ++wrong;
    worst = std::max(worst, error);
  }
  EXPECT_EQ(wrong, 0u) << what << ": worst error " << worst << " m";
  double sums[3] = {0, 0, 0};
  int counts[3] = {0, 0, 0};
  for (size_t i = 0; i < scene.planes.size(); ++i) {
    sums[scene.planes[i]] += d.metres[i];
    ++counts[scene.planes[i]];
  }
  EXPECT_LT(sums[DepthScene::NearObject] / counts[DepthScene::NearObject],
            sums[DepthScene::Box] / counts[DepthScene::Box])
      << what;
  EXPECT_LT(sums[DepthScene::Box] / counts[DepthScene::Box],
            sums[DepthScene::Wall] / counts[DepthScene::Wall])
      << what;
}

stereo::Distances distancesOf(const Bytes& bytes, const std::string& what) {
  stereo::Result<stereo::Distances> d = photoOf(bytes).readDistances();
  EXPECT_TRUE(d.isOk()) << what << ": " << d.status().message();
  return d.isOk() ? d.value() : stereo::Distances();
}

TEST(DepthDistances, EveryCodingDecodesToItsSceneInGDepthInBothDynamicDepthProfilesAndBack) {
  for (const DepthCodingCase& c : kCodings) {
    const DepthScene scene = testsupport::captureDepthScene(c);
    ASSERT_FALSE(scene.photo.empty()) << nameOf(c);
    const std::vector<testsupport::SceneStage> stages = testsupport::sceneStages(scene, c);
    for (const testsupport::SceneStage& s : stages) {
      const std::string what = nameOf(c) + ", " + s.name;
      const stereo::Distances d = distancesOf(s.photo, what);
      EXPECT_EQ(d.coding.store,
                s.dynamicDepth ? DepthCoding::Store::DynamicDepth : DepthCoding::Store::GDepth)
          << what;
      expectScene(scene, d, s.codings, what);
    }

    // The android profile holds 8-bit RangeInverse codes and a full-confidence map of the
    // depth's size; lossless keeps the map's own bits.
    const stereo::Photo android = photoOf(stages[1].photo);
    stereo::Result<stereo::DepthMap> androidMap = android.readDepthMap();
    ASSERT_TRUE(androidMap.isOk()) << androidMap.status().message();
    EXPECT_EQ(androidMap->coding.format.value_or(""), "RangeInverse");
    EXPECT_EQ(androidMap->codes.bits, 8);
    stereo::Result<stereo::DepthMap> losslessMap = photoOf(stages[3].photo).readDepthMap();
    ASSERT_TRUE(losslessMap.isOk()) << losslessMap.status().message();
    EXPECT_EQ(losslessMap->codes.bits, c.bits) << nameOf(c);
    stereo::Result<stereo::GreyRaster> confidence = android.readConfidenceMap();
    ASSERT_TRUE(confidence.isOk()) << confidence.status().message();
    EXPECT_EQ(confidence->width, DepthScene::kWidth);
    EXPECT_EQ(confidence->height, DepthScene::kHeight);
    EXPECT_EQ(std::count(confidence->samples.begin(), confidence->samples.end(), 255),
              static_cast<long>(confidence->samples.size()));
    EXPECT_EQ(photoOf(scene.photo).readConfidenceMap().status().reason(), Reason::NotHeld);
  }
}

// On the picture's grid every pixel away from a plane's edge has its plane's distance, and the
// depth map's codes take the nearest code, never one between two planes.
TEST(DepthDistances, ResamplingToThePictureSizeKeepsThePlanes) {
  const DepthCodingCase c = kCodings[2];
  const DepthScene scene = testsupport::captureDepthScene(c);
  const stereo::Photo photo = photoOf(scene.photo);
  stereo::Result<stereo::PictureSize> size = photo.readPictureSize();
  ASSERT_TRUE(size.isOk()) << size.status().message();
  const int w = DepthScene::kWidth * DepthScene::kPictureScale;
  const int h = DepthScene::kHeight * DepthScene::kPictureScale;
  EXPECT_EQ(size->width, w);
  EXPECT_EQ(size->height, h);

  stereo::Result<stereo::Distances> d = photo.readDistances(stereo::Sampling::PictureSize);
  ASSERT_TRUE(d.isOk()) << d.status().message();
  ASSERT_EQ(d->width, w);
  ASSERT_EQ(d->height, h);
  stereo::Result<stereo::DepthMap> map = photo.readDepthMap(stereo::Sampling::PictureSize);
  ASSERT_TRUE(map.isOk()) << map.status().message();
  ASSERT_EQ(map->codes.width, w);
  stereo::Result<stereo::DepthMap> stored = photo.readDepthMap();
  ASSERT_TRUE(stored.isOk());
  std::set<uint16_t> storedCodes(stored->codes.samples.begin(), stored->codes.samples.end());
  size_t inner = 0, wrong = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const DepthScene::Plane plane = testsupport::planeAt(x, y, w, h);
      EXPECT_EQ(storedCodes.count(map->codes.samples[y * w + x]), 1u);
      // A pixel whose neighbours two map pixels away are of its plane lies off every edge.
      const int m = 2 * DepthScene::kPictureScale;
      bool edge = false;
      for (int dy = -m; dy <= m; dy += m)
        for (int dx = -m; dx <= m; dx += m)
          edge |= testsupport::planeAt(std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1),
                                       w, h) != plane;
      if (edge) continue;
      ++inner;
      if (std::fabs(d->metres[y * w + x] - scene.planeMetres[plane]) > 1e-4) ++wrong;
    }
  }
  EXPECT_GT(inner, static_cast<size_t>(w * h / 2));
  EXPECT_EQ(wrong, 0u);
}

// GDepth photos built from packets: the values each one states, and nothing else.
Bytes gdepthPhoto(const std::vector<std::pair<const char*, const char*>>& values) {
  Bytes map = testsupport::greyPng(16, 12);
  std::string standard = facadetest::makePacket([&](stereo::XmpMeta& meta) {
    EXPECT_TRUE(meta.registerNamespace(stereo::ns::kGDepth.uri, stereo::ns::kGDepth.prefix).isOk());
    for (const auto& v : values) {
      EXPECT_TRUE(meta.setPropertyString(stereo::ns::kGDepth.uri, v.first, v.second).isOk());
    }
  });
  std::string extended = facadetest::makePacket([&](stereo::XmpMeta& meta) {
    EXPECT_TRUE(meta.registerNamespace(stereo::ns::kGDepth.uri, stereo::ns::kGDepth.prefix).isOk());
    stereo::StereoBuffer data = testsupport::view(map);
    EXPECT_TRUE(meta.setPropertyBase64(stereo::ns::kGDepth.uri, "Data", data).isOk());
  });
  return facadetest::buildPhoto(testsupport::makeJpeg(64, 48), standard, extended);
}

// A Dynamic Depth photo whose depth Units are text: "Meters" becomes the text of the same
// length, so that no length or offset of the file moves.
Bytes withDynamicDepthUnits(Bytes photo, const std::string& units) {
  const std::string from = "DepthMap:Units=\"Meters\"";
  std::string to = "DepthMap:Units=\"" + units + "\"";
  to.resize(from.size(), ' ');
  auto at = std::search(photo.begin(), photo.end(), from.begin(), from.end());
  EXPECT_NE(at, photo.end());
  if (at != photo.end()) std::copy(to.begin(), to.end(), at);
  return photo;
}

TEST(DepthDistances, WhatHoldsNoDistancesGivesItsReasonAndStatesNoDefaults) {
  const DepthScene scene = testsupport::captureDepthScene(kCodings[2]);
  stereo::ExportOptions options;
  options.keepLegacy = false;
  const Bytes android = converted(photoOf(scene.photo).toDynamicDepth(options));
  const struct {
    const char* name;
    Bytes photo;
    Reason map;        // of readDepthMap
    Reason distances;  // of readDistances
  } cases[] = {
      {"a camera JPEG", testsupport::makeJpeg(64, 48), Reason::NotHeld, Reason::NotHeld},
      {"a GDepth map and no values", gdepthPhoto({}), Reason::Ok, Reason::NotHeld},
      {"GDepth without Near and Far", gdepthPhoto({{"Format", "RangeLinear"}}), Reason::Ok,
       Reason::NotHeld},
      {"GDepth without Format", gdepthPhoto({{"Near", "1"}, {"Far", "5"}}), Reason::Ok,
       Reason::NotHeld},
      {"GDepth Units that are no length",
       gdepthPhoto({{"Format", "RangeLinear"}, {"Near", "1"}, {"Far", "5"}, {"Units", "Diopters"}}),
       Reason::Ok, Reason::NotMetric},
      {"Dynamic Depth Units None", withDynamicDepthUnits(android, "None"), Reason::Ok,
       Reason::NotMetric},
      {"Near not below Far", gdepthPhoto({{"Format", "RangeLinear"}, {"Near", "5"}, {"Far", "5"}}),
       Reason::Ok, Reason::DamagedStore},
      {"RangeInverse from Near 0",
       gdepthPhoto({{"Format", "RangeInverse"}, {"Near", "0"}, {"Far", "5"}}), Reason::Ok,
       Reason::DamagedStore},
      {"an unknown Format", gdepthPhoto({{"Format", "RangeCubic"}, {"Near", "1"}, {"Far", "5"}}),
       Reason::Ok, Reason::Unsupported},
  };
  for (const auto& c : cases) {
    const stereo::Photo photo = photoOf(c.photo);
    stereo::Result<stereo::DepthMap> map = photo.readDepthMap();
    EXPECT_EQ(map.isOk() ? Reason::Ok : map.status().reason(), c.map)
        << c.name << ": " << map.status().message();
    stereo::Result<stereo::Distances> d = photo.readDistances();
    EXPECT_EQ(d.isOk() ? Reason::Ok : d.status().reason(), c.distances)
        << c.name << ": " << d.status().message();
  }

  // The record's defaults (RangeLinear, Near 0, Far 255) are no coding the photo states.
  stereo::Result<stereo::DepthMap> bare = photoOf(gdepthPhoto({})).readDepthMap();
  ASSERT_TRUE(bare.isOk()) << bare.status().message();
  EXPECT_FALSE(bare->coding.format.has_value());
  EXPECT_FALSE(bare->coding.near.has_value());
  EXPECT_FALSE(bare->coding.far.has_value());
  EXPECT_FALSE(bare->coding.units.has_value());
  EXPECT_EQ(bare->codes.width, 16);
  EXPECT_EQ(bare->codes.height, 12);
}

// A frame header may state 65535 x 65535: the resampling refuses such a grid before it
// allocates 17 GB, and the map's own grid still reads.
TEST(DepthDistances, APictureTooLargeToResampleToIsRefusedBeforeAnyAllocation) {
  Bytes photo = gdepthPhoto({{"Format", "RangeLinear"}, {"Near", "1"}, {"Far", "5"}});
  const Bytes sof = {0xFF, 0xC0};
  auto at = std::search(photo.begin(), photo.end(), sof.begin(), sof.end());
  ASSERT_NE(at, photo.end());
  std::fill(at + 5, at + 9, 0xFF);  // height and width
  const stereo::Photo huge = photoOf(photo);
  ASSERT_EQ(huge.readPictureSize()->width, 65535);
  EXPECT_EQ(huge.readDistances(stereo::Sampling::PictureSize).status().reason(), Reason::TooLarge);
  EXPECT_EQ(huge.readDepthMap(stereo::Sampling::PictureSize).status().reason(), Reason::TooLarge);
  EXPECT_TRUE(huge.readDistances().isOk());
}

// Millimetres scale Near and Far, not the codes: the same map in mm reads as the same metres.
TEST(DepthDistances, GDepthUnitsInMillimetresGiveMetres) {
  stereo::Result<stereo::Distances> metres =
      photoOf(gdepthPhoto({{"Format", "RangeLinear"}, {"Near", "1"}, {"Far", "5"}}))
          .readDistances();
  stereo::Result<stereo::Distances> millimetres =
      photoOf(gdepthPhoto(
                  {{"Format", "RangeLinear"}, {"Near", "1000"}, {"Far", "5000"}, {"Units", "mm"}}))
          .readDistances();
  ASSERT_TRUE(metres.isOk() && millimetres.isOk()) << millimetres.status().message();
  ASSERT_EQ(metres->metres.size(), millimetres->metres.size());
  for (size_t i = 0; i < metres->metres.size(); ++i) {
    EXPECT_NEAR(millimetres->metres[i], metres->metres[i], 1e-5);
  }
  EXPECT_DOUBLE_EQ(millimetres->farMetres, 5);
}

// A capture stores XmpDepthWidth and XmpDepthHeight as 0 beside its map; the read takes the size
// the map's header states.
TEST(DepthDistances, TheDepthRecordReadsAStoredMapsSizeFromItsHeader) {
  const DepthScene scene = testsupport::captureDepthScene(kCodings[0]);
  stereo::Result<stereo::OwnedRecord<stereo::StereoDepthInfo>> depth =
      photoOf(scene.photo).readDepth();
  ASSERT_TRUE(depth.isOk()) << depth.status().message();
  EXPECT_EQ((*depth)->depthMapWidth, DepthScene::kWidth);
  EXPECT_EQ((*depth)->depthMapHeight, DepthScene::kHeight);
}

}  // namespace
