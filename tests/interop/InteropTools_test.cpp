// The programs the suite talks to, and their versions (shown in the test output and recorded as
// test properties, for the table in docs/interop.md).
#include <gtest/gtest.h>

#include <iostream>

#include "InteropSupport.h"

using namespace interop;

TEST(InteropTools, ReadersAndWritersAreInstalled) {
  const std::string exiftool = exiftoolVersion();
  const std::string exiv2 = exiv2Version();
  std::cout << "[ VERSIONS ] ExifTool " << (exiftool.empty() ? "missing" : exiftool)
            << ", Exiv2 " << (exiv2.empty() ? "missing" : exiv2) << ", libjpeg-turbo "
            << PARALLAXOR_TURBOJPEG_VERSION << "\n";
  RecordProperty("exiftool", exiftool);
  RecordProperty("exiv2", exiv2);
  RecordProperty("libjpeg-turbo", PARALLAXOR_TURBOJPEG_VERSION);
  // Without them the other interop tests skip; scripts/install-deps.sh installs both.
  EXPECT_FALSE(exiftool.empty()) << "exiftool (libimage-exiftool-perl) is not installed";
  EXPECT_FALSE(exiv2.empty()) << "exiv2 is not installed";
}
