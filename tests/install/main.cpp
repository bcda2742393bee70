// Built against an installed parallaxor, once through find_package and once through pkg-config:
// the public headers compile on their own, and the library links and runs.
#include <Parallaxor.h>

#include <cstdio>

namespace {

int gDeleted = 0;

class Probe : public virtual android::RefBase {
 public:
  ~Probe() override { ++gDeleted; }
};

}  // namespace

int main() {
  {
    android::sp<Probe> first = new Probe();
    android::sp<Probe> second = first;
    if (first->getStrongCount() != 2) {
      std::fprintf(stderr, "install check: strong count %d, expected 2\n",
                   first->getStrongCount());
      return 1;
    }
  }
  if (gDeleted != 1) {
    std::fprintf(stderr, "install check: object not deleted with its last reference\n");
    return 1;
  }
  stereo::StereoBuffer empty;
  if (!empty.isEmpty()) return 1;
  std::printf("install check: ok\n");
  return 0;
}
