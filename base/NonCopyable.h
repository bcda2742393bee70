// A base for a class whose objects stand for something held while they live (a lock, a count, a
// region): a copy would release it twice, so there are none.
#pragma once

namespace stereo {

class NonCopyable {
 public:
  NonCopyable(const NonCopyable&) = delete;
  NonCopyable& operator=(const NonCopyable&) = delete;

 protected:
  NonCopyable() = default;
  ~NonCopyable() = default;
};

}  // namespace stereo
