// exifr and exifreader, two JavaScript readers that web galleries use, run through Node on our
// photos. The suite installs their pinned versions (tests/interop/node/package-lock.json) into
// the build tree itself, once, with install scripts off.
#pragma once

#include <map>
#include <string>

namespace interop {

// What one reader made of a photo: buffer properties (decoded from base64 by Node, then given
// as the raw bytes) and MIME types. exifr keys them "prefix:Name", exifreader "Name".
struct NodeReaderView {
  std::string version;
  std::string error;  // the reader threw
  std::map<std::string, std::string> values;

  const std::string* find(const std::string& key) const;
};

struct NodeReadersReport {
  bool ran = false;
  std::string failure;  // why Node gave no answer
  NodeReaderView exifr;
  NodeReaderView exifreader;
};

// Installs the readers when needed, trying the registry once per run; false with the reason
// (one line) when npm or node is missing or the install failed. skip, when given, says whether
// that is something this machine lacks (no npm, no registry) rather than a fault to fail on.
bool nodeReadersReady(std::string* why, bool* skip = nullptr);
bool haveNpm();

NodeReadersReport nodeReadersRead(const std::string& path);

}  // namespace interop
