// What every parser shares: the text conversions of field values, the MIME type of a buffer's
// bytes and the debug dumps.
#pragma once

#include <string>

#include "StereoBuffer.h"

namespace stereo {

class ParserSupport {
 public:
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

  // Whether a parser was given its record; when not, logs "<call> <name> is null!" at priority
  // under tag.
  static bool hasRecord(const void* record, int priority, const char* tag, const char* call,
                        const char* name);
  // The same on entering a call: logs "<call>" (D) first.
  static bool entering(const void* record, int priority, const char* tag, const char* call,
                       const char* name);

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
