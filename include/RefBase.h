// Minimal intrusive reference counting with the names callers know from Android: RefBase and the
// strong pointer sp<T>. An object held by sp is deleted when the last strong reference goes away;
// an object that never meets an sp (on the stack, or made with new and deleted by hand) is left
// alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "ParallaxorExport.h"

namespace android {

class PARALLAXOR_EXPORT RefBase {
 public:
  void incStrong(const void* id) const;
  void decStrong(const void* id) const;
  int32_t getStrongCount() const;

 protected:
  RefBase();
  virtual ~RefBase();
  // Called once when the first strong reference is taken.
  virtual void onFirstRef() {}

 private:
  RefBase(const RefBase&) = delete;
  RefBase& operator=(const RefBase&) = delete;
  mutable std::atomic<int32_t> mStrong;
};

template <typename T>
class sp {
 public:
  sp() : mPtr(nullptr) {}
  sp(T* other) : mPtr(other) {  // NOLINT(google-explicit-constructor): Android's sp converts.
    if (mPtr) mPtr->incStrong(this);
  }
  sp(const sp<T>& other) : mPtr(other.mPtr) {
    if (mPtr) mPtr->incStrong(this);
  }
  sp(sp<T>&& other) noexcept : mPtr(other.mPtr) { other.mPtr = nullptr; }
  template <typename U>
  sp(const sp<U>& other) : mPtr(other.get()) {  // NOLINT(google-explicit-constructor)
    if (mPtr) mPtr->incStrong(this);
  }
  ~sp() {
    if (mPtr) mPtr->decStrong(this);
  }

  sp& operator=(const sp<T>& other) {
    T* old = mPtr;
    mPtr = other.mPtr;
    if (mPtr) mPtr->incStrong(this);
    if (old) old->decStrong(this);
    return *this;
  }
  sp& operator=(sp<T>&& other) noexcept {
    if (this != &other) {
      T* old = mPtr;
      mPtr = other.mPtr;
      other.mPtr = nullptr;
      if (old) old->decStrong(this);
    }
    return *this;
  }
  sp& operator=(T* other) {
    if (other) other->incStrong(this);
    if (mPtr) mPtr->decStrong(this);
    mPtr = other;
    return *this;
  }

  void clear() {
    if (mPtr) {
      mPtr->decStrong(this);
      mPtr = nullptr;
    }
  }

  T& operator*() const { return *mPtr; }
  T* operator->() const { return mPtr; }
  T* get() const { return mPtr; }
  explicit operator bool() const { return mPtr != nullptr; }
  bool operator==(const sp<T>& o) const { return mPtr == o.mPtr; }
  bool operator!=(const sp<T>& o) const { return mPtr != o.mPtr; }
  bool operator==(const T* o) const { return mPtr == o; }
  bool operator!=(const T* o) const { return mPtr != o; }

 private:
  T* mPtr;
};

}  // namespace android
