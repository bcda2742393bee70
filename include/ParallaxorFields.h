// A record's fields by their names, the names the records' text form, the tool's --set and
// --json and Python's keywords use ("touchCoordXLast", "depthBuffer", "focusInfo.focusLeft",
// "fdInfoArray[1].faceTop"), from the library's one field table per record.
//
//   stereo::OwnedRecord<stereo::StereoDepthInfo> depth = ...;
//   stereo::Result<stereo::Field> field = stereo::settableField(&*depth, "touchCoordXLast", false);
//   if (field.isOk()) stereo::Status set = stereo::setFieldFromText(*field, "120");
//
// Ownership: a Field is a view of one member of a record the caller holds; it is valid while
// that record lives and is not moved. Nothing here allocates a buffer: a Buffer field's
// StereoBuffer is the record's, set to bytes the caller keeps alive for as long as it is used.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "GoogleStereoInfo.h"
#include "ParallaxorExport.h"
#include "ParallaxorFindings.h"
#include "ParallaxorStatus.h"
#include "SegmentMaskInfo.h"
#include "StereoBuffer.h"
#include "StereoBufferInfo.h"
#include "StereoConfigInfo.h"
#include "StereoDepthInfo.h"

namespace stereo {

// One record of any kind, lent by the caller; its index is its RecordKind.
using RecordRef = std::variant<StereoBufferInfo*, StereoDepthInfo*, SegmentMaskInfo*,
                               StereoConfigInfo*, GoogleStereoInfo*>;
inline RecordKind kindOf(const RecordRef& record) {
  return static_cast<RecordKind>(record.index());
}

// A field of a record instance, addressed by its name.
struct Field {
  enum Kind { Int, Float, Double, Bool, String, Buffer };  // the index of ref
  using Ref = std::variant<int32_t*, float*, double*, bool*, std::string*, StereoBuffer*>;

  std::string name;
  Kind kind = Int;
  Ref ref;

  Field() = default;
  Field(std::string fieldName, Ref fieldRef)
      : name(std::move(fieldName)), kind(static_cast<Kind>(fieldRef.index())), ref(fieldRef) {}

  // The value; the accessor must match kind.
  int32_t& asInt() const { return *std::get<int32_t*>(ref); }
  float& asFloat() const { return *std::get<float*>(ref); }
  double& asDouble() const { return *std::get<double*>(ref); }
  bool& asBool() const { return *std::get<bool*>(ref); }
  std::string& asString() const { return *std::get<std::string*>(ref); }
  StereoBuffer& asBuffer() const { return *std::get<StereoBuffer*>(ref); }
};

// The record's plain fields in the order of its table (the config's focus and face records
// excluded: they are reached by settableField's dotted names).
PARALLAXOR_EXPORT std::vector<Field> fieldsOf(RecordRef record);

// The members of a focus record and of one face, by the names after "focusInfo." and
// "fdInfoArray[i]." (all Int).
PARALLAXOR_EXPORT std::vector<Field> fieldsOf(FocusInfo& focus);
PARALLAXOR_EXPORT std::vector<Field> fieldsOf(FaceDetectionInfo& face);

// A field a caller may change by name, spelled as the record does, in snake_case or as its XMP
// property, in any case ("touchCoordXLast", "touch_coord_x_last", "TouchCoordXLast"): plain
// numbers and flags and, for the config,
// "focusInfo.focusLeft" and "fdInfoArray[1].faceTop" (a missing focus or face entry is
// created, zeroed); with buffer, a buffer field instead. bad-value with a sentence for a name
// the record does not have, or of the other sort (FieldMisuse tells which).
PARALLAXOR_EXPORT Result<Field> settableField(RecordRef record, const std::string& name,
                                              bool buffer);
// Why settableField refused a name: None for an unknown name or face index.
enum class FieldMisuse { None, IsBuffer, NotBuffer, NotSettable };
PARALLAXOR_EXPORT FieldMisuse fieldMisuse(RecordRef record, const std::string& name, bool buffer);
// The names settableField accepts, comma-separated, for messages and help.
PARALLAXOR_EXPORT std::string settableNames(RecordKind kind, bool buffers);

// Parses text into the field: a 32-bit integer, a finite number, or 1/0, true/false, yes/no.
// bad-value with a sentence when the text is none of its kind, or the field takes no text.
PARALLAXOR_EXPORT Status setFieldFromText(const Field& field, const std::string& text);
// Short text of a field's value ("120", "0.5", "1", "49152 bytes").
PARALLAXOR_EXPORT std::string fieldText(const Field& field);
// Same kind and value (buffers: the same bytes).
PARALLAXOR_EXPORT bool sameValue(const Field& a, const Field& b);

}  // namespace stereo
