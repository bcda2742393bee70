// Makes the parser for a record, chosen by overload on the record's type, and answers from the
// record's field table which customized types and which packet that parser needs. Each parserFor
// passes on just the stores its parser's constructor takes, together with the record's address.
// The two templates need no parser or record object to answer; the capture record has fixed
// answers in place of a table lookup. The field tables themselves are handed to buildBeforeFork
// while the library's statics are initialized.
#define LOG_TAG "Parallaxor/ParserFactory"

#include "records/ParserFactory.h"

#include "platform/ForkSafety.h"
#include "records/GoogleStereoInfoParser.h"
#include "records/SegmentMaskInfoParser.h"
#include "records/StereoBufferInfoParser.h"
#include "records/StereoCaptureInfoParser.h"
#include "records/StereoConfigInfoParser.h"
#include "records/StereoDepthInfoParser.h"
#include "records/Tables.h"

namespace stereo {

std::unique_ptr<IParser> parserFor(GoogleStereoInfo& record, const ParserStores& s) {
  return std::make_unique<GoogleStereoInfoParser>(s.standardXmp, s.extendedXmp, &record, s.guid);
}

std::unique_ptr<IParser> parserFor(SegmentMaskInfo& record, const ParserStores& s) {
  return std::make_unique<SegmentMaskInfoParser>(s.standardXmp, s.customizedData, &record);
}

std::unique_ptr<IParser> parserFor(StereoBufferInfo& record, const ParserStores& s) {
  return std::make_unique<StereoBufferInfoParser>(s.customizedData, &record);
}

std::unique_ptr<IParser> parserFor(StereoConfigInfo& record, const ParserStores& s) {
  return std::make_unique<StereoConfigInfoParser>(s.standardXmp, s.extendedXmp, s.customizedData,
                                                  &record);
}

std::unique_ptr<IParser> parserFor(StereoDepthInfo& record, const ParserStores& s) {
  return std::make_unique<StereoDepthInfoParser>(s.standardXmp, s.extendedXmp, s.customizedData,
                                                 &record);
}

std::unique_ptr<IParser> parserFor(StereoCaptureInfo& record, const ParserStores& s, bool gdepth) {
  return std::make_unique<StereoCaptureInfoParser>(s.standardXmp, s.extendedXmp, s.customizedData,
                                                   &record, gdepth);
}

template <typename Record>
CustomizedTypeFilter customizedTypesOf() {
  return records::sectionTypes(records::tableOf<Record>());
}
template <>
CustomizedTypeFilter customizedTypesOf<StereoCaptureInfo>() {
  return std::nullopt;
}

template <typename Record>
bool readsExtendedXmp() {
  return records::readsExtendedXmp(records::tableOf<Record>());
}
// Full specialisations, so tableOf is not asked for a capture table here.
template <>
bool readsExtendedXmp<StereoCaptureInfo>() {
  return true;
}

// The template bodies live in this source, so other sources can link only against the records
// instantiated here: a new record class needs its own PX_PARSED line. The capture is left out
// because its specialisations above already define both functions.
#define PX_PARSED(Record)                                    \
  template CustomizedTypeFilter customizedTypesOf<Record>(); \
  template bool readsExtendedXmp<Record>();
PX_PARSED(GoogleStereoInfo)
PX_PARSED(SegmentMaskInfo)
PX_PARSED(StereoBufferInfo)
PX_PARSED(StereoConfigInfo)
PX_PARSED(StereoDepthInfo)
#undef PX_PARSED

namespace {

// Every record's field table, here where they all meet.
const bool kBuiltBeforeFork = parallaxor::platform::buildBeforeFork([] {
  // The returned tables are ignored; the calls matter only for their effect. A new record's table
  // belongs in this list too.
  records::bufferFields();
  records::depthFields();
  records::segmentFields();
  records::configFields();
  records::focusFields();
  records::faceFields();
  records::googleFields();
});

}  // namespace

}  // namespace stereo
