// Binds the segment mask record and its field table to the generic table parser.
#define LOG_TAG "Parallaxor/SegmentMaskInfoParser"

#include "records/SegmentMaskInfoParser.h"

#include "records/Tables.h"

namespace stereo {

// The table has no row in the extended packet, so an empty buffer takes its place.
SegmentMaskInfoParser::SegmentMaskInfoParser(const StereoBuffer& standardXmp,
                                             std::map<std::string, StereoBuffer>* customizedData,
                                             SegmentMaskInfo* info)
    : TableParser(LOG_TAG, "SegmentMaskInfo", records::segmentFields(), info, standardXmp,
                  StereoBuffer(), customizedData) {}

}  // namespace stereo
