/*
 * Counts an object's strong references and deletes it when the last is dropped.
 */
#include "RefBase.h"

namespace android {

RefBase::RefBase() : mStrong(0) {}

RefBase::~RefBase() = default;

void RefBase::incStrong(const void* /*id*/) const {
  if (mStrong.fetch_add(1, std::memory_order_relaxed) == 0) {
    const_cast<RefBase*>(this)->onFirstRef();
  }
}

void RefBase::decStrong(const void* /*id*/) const {
  // fetch_sub returns the old count; acquire-release makes other threads' earlier writes visible
  // before the delete.
  if (mStrong.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete this;
  }
}

int32_t RefBase::getStrongCount() const { return mStrong.load(std::memory_order_relaxed); }

}  // namespace android
