#pragma once

#include <map>
#include <string>

#include "StereoBuffer.h"
#include "StereoDepthInfo.h"
#include "records/TableParser.h"

namespace stereo {

// Reads and writes StereoDepthInfo by its field table (records::depthFields()).
class StereoDepthInfoParser : public records::TableParser<StereoDepthInfo> {
 public:
  // Over the photo's packets and sections: owns the stores its table uses.
  StereoDepthInfoParser(const StereoBuffer& standardXmp, const StereoBuffer& extendedXmp,
                        std::map<std::string, StereoBuffer>* customizedData, StereoDepthInfo* info);
  // Over the caller's stores (each may be null), which it does not own.
  StereoDepthInfoParser(const records::StoreSet& stores, StereoDepthInfo* info);

  // A depth map whose signature is not the type that the photo's GDepth "Mime" names (PNG when
  // it names none): readers would hand out bytes that no decoder of that type opens.
  bool rejectsRecord() const override;

  // The table's read; a depth map whose size the photo leaves at 0 (or does not state) takes the
  // size its PNG or JPEG header states, so a stored map never reads as 0 x 0.
  void read() override;
};

}  // namespace stereo
