#pragma once

#include <map>
#include <string>

#include "StereoBuffer.h"
#include "format/PackInfo.h"
#include "records/IParser.h"

namespace stereo {

// Maps a parser type code to a parser created by buffer over the given stores.
class ParserFactory {
 public:
  static constexpr int TYPE_GOOGLE_STEREO_INFO = 0;
  static constexpr int TYPE_SEGMENT_MASK_INFO = 1;
  static constexpr int TYPE_STEREO_BUFFER_INFO = 2;
  static constexpr int TYPE_STEREO_CONFIG_INFO = 3;
  static constexpr int TYPE_STEREO_DEPTH_INFO = 4;
  static constexpr int TYPE_STEREO_CAPTURE_INFO = 5;

  // A new parser owned by the caller, or null for a code outside 0..5. info must point to the
  // record class of the code; guid is used (and written) only by the Google parser.
  static IParser* getParserInstance(int type, void* info, const StereoBuffer& standardXmp,
                                    const StereoBuffer& extendedXmp,
                                    std::map<std::string, StereoBuffer>* customizedData,
                                    std::string& guid);
  // The customized types that the parser of type reads and writes: its record's section
  // fields. No set (every type) for the capture parser and a code outside 0..5.
  static CustomizedTypeFilter customizedTypesOf(int type);
  // Whether the parser of type reads anything from the extended packet (true for the capture
  // parser and a code outside 0..5).
  static bool readsExtendedXmp(int type);
};

}  // namespace stereo
