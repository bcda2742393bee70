// Stand-in for Android's Mutex with its scoped Autolock.
#pragma once

#include <mutex>

namespace android {

// Not recursive: a thread that already holds it must not lock it again.
class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() { mMutex.lock(); }
  void unlock() { mMutex.unlock(); }
  bool tryLock() { return mMutex.try_lock(); }

  class Autolock {
   public:
    // Holds a reference, so the mutex must outlive the guard; the destructor unlocks on each way
    // out of the scope.
    explicit Autolock(Mutex& mutex) : mLock(mutex) { mLock.lock(); }
    ~Autolock() { mLock.unlock(); }
    Autolock(const Autolock&) = delete;
    Autolock& operator=(const Autolock&) = delete;

   private:
    Mutex& mLock;
  };

 private:
  std::mutex mMutex;
};

}  // namespace android
