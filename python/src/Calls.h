// The failures of the Python module's calls, handed to Python as exceptions chosen by the
// library's reason code.
#pragma once

#include <string>

#include "ParallaxorStatus.h"

namespace pxpy {

// A failure of the library or of the caller's input, raised in Python as the class of its kind.
struct Failure {
  enum Kind {
    Library,
    NotAJpeg,
    DamagedMetadata,
    Write,
    BadValue,
    NotFound,
    AccessDenied,
    IsADirectory,
    TimedOut
  };
  Kind kind;
  std::string message;  // one sentence for a person
  std::string reason;   // the library's reason code ("damaged-xmp"), or empty
  std::string path;
};

// The failure of a library call that gave status: context (when not empty) names what was
// asked, the status's message says why. A write's failures that no other class fits are Write
// failures.
Failure failureOf(const stereo::Status& status, bool writing, const std::string& context,
                  const std::string& path);

}  // namespace pxpy
