// Built against an installed parallaxor beside main.cpp: the public API's header compiles on its
// own, and its calls link and run from libparallaxor.so.
#include <ParallaxorApi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "api check: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  stereo::Result<stereo::Photo> missing = stereo::Photo::open("/nonexistent/api-check.jpg");
  if (missing.isOk() || missing.status().reason() != stereo::Reason::NotFound) {
    return fail("a missing file opened");
  }
  if (std::strcmp(stereo::reasonName(missing.status().reason()), "not-found") != 0) {
    return fail("the reason of a missing file is not not-found");
  }
  if (missing.status().message().empty()) return fail("a failure without a message");

  // SOI and EOI alone: a JPEG without stereo data gives an empty record.
  stereo::Result<stereo::Photo> photo = stereo::Photo::fromBytes({0xFF, 0xD8, 0xFF, 0xD9});
  if (!photo.isOk()) return fail(photo.status().message().c_str());
  stereo::Result<stereo::OwnedRecord<stereo::StereoDepthInfo>> depth = photo->readDepth();
  if (!depth.isOk() || !(*depth)->depthBuffer.isEmpty() || !depth->damage().isOk()) {
    return fail("a plain JPEG gave depth data");
  }
  if (photo->editDepth([](stereo::StereoDepthInfo&) { return stereo::Status::ok(); }).reason() !=
      stereo::Reason::Unsupported) {
    return fail("a photo in memory was edited");
  }

  const std::string config = R"({"verify_pho_data": {"quality_level": 4}})";
  stereo::Result<stereo::VerifyLevels> levels =
      stereo::readVerifyLevels(reinterpret_cast<const uint8_t*>(config.data()), config.size());
  if (!levels.isOk() || levels->pho != 4 || levels->geo != -1) return fail("verify levels");
  std::printf("api check: ok\n");
  return 0;
}
