/*
 * Checks that a failure passes up through PX_ASSIGN_OR_RETURN and PX_TRY with its reason, detail
 * and offset, and that a Result built from a success Status counts as failed.
 */
#include "base/Status.h"

#include <gtest/gtest.h>

namespace stereo {
namespace {

Result<int> lengthAt(size_t offset, int value) {
  if (value < 0) return Status(Reason::Truncated, "DEPTHBF length past end", offset);
  return value;
}

Status sumOfTwo(int a, int b, int& out) {
  PX_ASSIGN_OR_RETURN(int first, lengthAt(0x10, a));
  PX_ASSIGN_OR_RETURN(int second, lengthAt(0x29925, b));
  // 60 and 50 both get through lengthAt and fail here with 110. This Status is given no offset, so
  // its message ends without the "(at ...)" part.
  PX_TRY(first + second > 100 ? Status(Reason::TooLarge, "sum over 100") : Status::ok());
  // Reached after the checks above have passed, so a failing call leaves out as it was.
  out = first + second;
  return Status::ok();
}

TEST(Status, TheFirstFailurePassesUpWithItsReasonDetailAndOffset) {
  int out = -1;
  EXPECT_TRUE(sumOfTwo(2, 3, out).isOk());
  EXPECT_EQ(out, 5);

  const Status truncated = sumOfTwo(2, -1, out);
  EXPECT_EQ(truncated.reason(), Reason::Truncated);
  EXPECT_EQ(truncated.offset(), 0x29925u);
  EXPECT_EQ(truncated.within("JPEG walk").message(),
            "JPEG walk: DEPTHBF length past end (at 0x29925)");
  EXPECT_STREQ(reasonName(truncated.reason()), "truncated");

  const Status tooLarge = sumOfTwo(60, 50, out);
  EXPECT_EQ(tooLarge.reason(), Reason::TooLarge);
  EXPECT_FALSE(tooLarge.hasOffset());
  EXPECT_EQ(tooLarge.message(), "sum over 100");
}

TEST(Status, AResultBuiltFromSuccessIsAnInternalFailureNotAnEmptyValue) {
  const Result<int> r{Status::ok()};
  EXPECT_FALSE(r.isOk());
  EXPECT_EQ(r.status().reason(), Reason::Internal);
}

}  // namespace
}  // namespace stereo
