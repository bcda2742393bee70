// What every parser shares: the text conversions of item values, taking a packet out of an XMP
// operator's serialisation, and the debug dumps.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "stores/DataCollections.h"
#include "stores/IMetaOperator.h"

namespace stereo {

class ParserSupport {
 public:
  // Creation modes of a parser: it owns its operators only when made by buffer.
  enum { BY_BUFFER = 0, BY_OPERATOR = 1 };

  // XMP operator (type 0) over a packet, customized operator (type 1) over a map.
  static IMetaOperator* newXmpOperator(const StereoBuffer& packet);
  static IMetaOperator* newCustomizedOperator(std::map<std::string, StereoBuffer>* map);
  static void setData(IMetaOperator* op, DataCollections* collection) {
    if (op != nullptr) op->setData(collection);
  }
  static void read(IMetaOperator* op) {
    if (op != nullptr) op->read();
  }
  static void write(IMetaOperator* op) {
    if (op != nullptr) op->write();
  }
  // True when op is an XMP operator whose packet was present but rejected by the toolkit.
  static bool parseFailed(const IMetaOperator* op);
  // Other writers keep buffer properties in the standard packet until it would outgrow its
  // segment (ExifTool moves XMP into extended chunks only then). Fills each item that the
  // extended packet left empty from the same property of the standard packet, if it is there.
  static void readMissingBuffersFromStandard(IMetaOperator* standardOp,
                                             std::vector<BufferItem*>* items);
  // Serialises an XMP operator and takes its "XMP" entry into out; false when there is none.
  static bool takeXmpPacket(IMetaOperator* op, StereoBuffer& out);
  // The same, except that an XMP operator whose write left its packet as it was is not
  // serialised again: out is then the very packet it was given (a writer can keep the file's
  // bytes for it), even when that was empty.
  static bool takeChangedXmpPacket(IMetaOperator* op, StereoBuffer& out);
  // SerializedInfo::SOME or NONE for an XMP operator's packet as it stands, UNKNOWN for any
  // other operator or none.
  static int propertyState(const IMetaOperator* op);

  // The MIME type that the bytes' signature shows: "image/jpeg" (FF D8 FF) or "image/png" (the
  // eight-byte PNG signature); empty for anything else.
  static std::string mimeOfBytes(const StereoBuffer& buffer);

  // C atoi semantics (leading blanks, one sign, digits up to the first other character), but a
  // value beyond the int range saturates instead of being undefined.
  static int toInt(const std::string& text);
  // C atof semantics, narrowed to float; values beyond the float range become +-infinity.
  static float toFloat(const std::string& text);
  static std::string intText(int value);
  static std::string floatText(float value);

  // Writes buffer to <dump folder of debugDir><record>_<field>_<suffix>.raw, or logs
  // "<dumpValuesAndBuffers> <field> is null!" (D) under tag when it is empty.
  static void dumpBuffer(const char* tag, const std::string& debugDir, const std::string& record,
                         const std::string& field, const std::string& suffix,
                         const StereoBuffer& buffer);
  // Writes text to <dump folder of debugDir><record>_<suffix>.txt.
  static void dumpText(const std::string& debugDir, const std::string& record,
                       const std::string& suffix, const std::string& text);
};

}  // namespace stereo
