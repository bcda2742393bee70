#include "tools/Edits.h"

namespace cli {

bool checkBufferSize(Record& record, const SizedBuffer& sized, const FieldNamer& shown,
                     std::string& error) {
  const stereo::Status agrees = stereo::checkBufferSize(record.ref(), sized, shown);
  if (!agrees.isOk()) error = agrees.detail();
  return agrees.isOk();
}

bool prepareDepthMapBytes(const stereo::StereoDepthInfo& depth, const std::string& shown,
                          Bytes& bytes, bool& encoded, std::string& error) {
  stereo::Result<stereo::StoredDepthMap> stored =
      stereo::depthMapToStore(depth, bytes.data(), bytes.size(), shown);
  encoded = false;
  if (!stored.isOk()) {
    error = stored.status().detail();
    return false;
  }
  // A PNG stays in the bytes it came in, which the record may already view.
  encoded = stored.value().encoded;
  if (encoded) bytes = std::move(stored.value().bytes);
  return true;
}

}  // namespace cli
