// The validator behind `parallaxor check`, also run by the demo on its photo.
#pragma once

#include <string>
#include <vector>

#include "tools/Cli.h"

namespace cli {

struct Finding {
  // Errors fail the check; warnings are what some readers fail on, notes what is worth knowing.
  enum Severity { Error, Warning, Note };
  Severity severity;
  long offset;  // of the segment concerned, -1 for the file as a whole
  std::string message;
};

// Every fault of the segment structure, the XMP packets and the customized sections.
std::vector<Finding> checkPhoto(stereo::ByteSpan file);
size_t countErrors(const std::vector<Finding>& findings);
// "error", "warning" or "note".
const char* severityName(Finding::Severity severity);

}  // namespace cli
