// Both constructors hand the base class the same field table and differ only in who owns the
// sections store.
#define LOG_TAG "Parallaxor/StereoBufferInfoParser"

#include "records/StereoBufferInfoParser.h"

#include "records/Tables.h"

namespace stereo {

StereoBufferInfoParser::StereoBufferInfoParser(std::map<std::string, StereoBuffer>* customizedData,
                                               StereoBufferInfo* info)
    : TableParser(LOG_TAG, "StereoBufferInfo", records::bufferFields(), info, StereoBuffer(),
                  StereoBuffer(), customizedData) {}

// The two null stores are the standard and extended packets, which no row of bufferFields() uses.
StereoBufferInfoParser::StereoBufferInfoParser(CustomizedMeta* sections, StereoBufferInfo* info)
    : TableParser(LOG_TAG, "StereoBufferInfo", records::bufferFields(), info,
                  records::StoreSet{nullptr, nullptr, sections}) {}

}  // namespace stereo
