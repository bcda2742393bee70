// Writing a record's buffers to files a person can open.
#pragma once

#include <string>
#include <vector>

#include "tools/DistanceFiles.h"
#include "tools/Records.h"

namespace cli {

struct ExtractedFile {
  std::string path;
  size_t size;
  std::string what;  // "jpsBuffer", "depthBuffer as grey PNG", ...
};

// Writes every non-empty buffer of the record into dir (created when missing) under a name that
// says what it is (jps.jpg, depth-buffer.raw, depth-map.png, clear-image.jpg, ...); depth data of
// known size (width x height bytes) also as a grey PNG. The files follow the output rules
// (tools/Output.h): when one of them may not be written, none is. dir "-" writes the record's
// one buffer to standard output. extra are files made from the record (the distances), written
// with the record's own files and under the same rules; the caller keeps them until the call
// returns. A failure part way removes the files and directories it created (a file replaced
// with force is named as complete in error); a record without buffers creates nothing.
bool extractRecord(Record& record, const std::string& dir, bool force,
                   std::vector<ExtractedFile>& written, std::string& error,
                   const std::vector<DerivedFile>& extra = {});

// Whether extractRecord could write into dir: dir, or the nearest of its parents that exists,
// is a writable directory. Creates nothing.
bool checkCanExtractInto(const std::string& dir, std::string& error);

}  // namespace cli
