// Built against an installed parallaxor, once through find_package and once through pkg-config:
// the public headers compile on their own, and the library links and runs.
#include <Parallaxor.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int gDeleted = 0;

class Probe : public virtual android::RefBase {
 public:
  ~Probe() override { ++gDeleted; }
};

int fail(const char* what) {
  std::fprintf(stderr, "install check: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  {
    android::sp<Probe> first = new Probe();
    android::sp<Probe> second = first;
    if (first->getStrongCount() != 2) return fail("strong count is not 2");
  }
  if (gDeleted != 1) return fail("object not deleted with its last reference");

  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  if (px->readStereoDepthInfo("/nonexistent/parallaxor-install-check.jpg") != nullptr) {
    return fail("a missing file gave a record");
  }
  std::string config = R"({"verify_geo_data": {"quality_level": 3}})";
  stereo::StereoBuffer configBuffer{reinterpret_cast<uint8_t*>(&config[0]),
                                    static_cast<uint32_t>(config.size())};
  if (px->getGeoVerifyLevel(configBuffer) != 3) return fail("geo verify level is not 3");
  if (px->getPhoVerifyLevel(configBuffer) != -1) return fail("absent pho level is not -1");
  std::printf("install check: ok\n");
  return 0;
}
