// Holds the stateless helpers the parsers share: conversion between field values and text, a
// signature check on image bytes, the null check on a record and the debug dumps. The number
// readers go through a wider type first and then clamp, so that narrowing is defined for whatever
// text a photo holds. The dump helpers build a file name from the record, field and suffix and
// leave the writing to Files.
#define LOG_TAG "Parallaxor/ParserSupport"

#include "base/Switches.h"
#include "bytes/Files.h"
#include "records/ParserSupport.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/Log.h"
#include "bytes/Utils.h"

namespace stereo {

std::string ParserSupport::mimeOfBytes(const StereoBuffer& buffer) {
  static const uint8_t JPEG_SIGNATURE[] = {0xFF, 0xD8, 0xFF};
  static const uint8_t PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The length is tested before the compare, so a buffer shorter than the signature is not read
  // past its end.
  auto startsWith = [&buffer](const uint8_t* signature, size_t n) {
    return buffer.data != nullptr && n <= buffer.size &&
           std::memcmp(buffer.data, signature, n) == 0;
  };
  if (startsWith(JPEG_SIGNATURE, sizeof(JPEG_SIGNATURE))) return "image/jpeg";
  if (startsWith(PNG_SIGNATURE, sizeof(PNG_SIGNATURE))) return "image/png";
  return std::string();
}

int ParserSupport::toInt(const std::string& text) {
  // strtoll itself stops at the long long limits, so even a very long digit string arrives here as
  // a defined value. Text without a leading number gives 0; "2147483648" is one above INT_MAX and
  // gives 2147483647.
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

float ParserSupport::toFloat(const std::string& text) {
  double value = std::strtod(text.c_str(), nullptr);
  if (std::isnan(value)) return static_cast<float>(value);
  // Converting a double outside the float range is undefined, so such values are replaced before
  // the cast. "1e39" is above FLT_MAX (about 3.4e38) and becomes infinity.
  if (value > FLT_MAX) return HUGE_VALF;
  if (value < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(value);
}

std::string ParserSupport::intText(int value) { return Utils::int2str(value); }

std::string ParserSupport::floatText(float value) {
  return Utils::d2str(static_cast<double>(value));
}

bool ParserSupport::hasRecord(const void* record, int priority, const char* tag, const char* call,
                              const char* name) {
  if (record != nullptr) return true;
  __android_log_print(priority, tag, "<%s> %s is null!", call, name);
  return false;
}

bool ParserSupport::entering(const void* record, int priority, const char* tag, const char* call,
                             const char* name) {
  // Logged before the check, so a call with a null record still shows up in the trace.
  __android_log_print(ANDROID_LOG_DEBUG, tag, "<%s>", call);
  return hasRecord(record, priority, tag, call, name);
}

void ParserSupport::dumpBuffer(const char* tag, const std::string& debugDir,
                               const std::string& record, const std::string& field,
                               const std::string& suffix, const StereoBuffer& buffer) {
  if (buffer.data == nullptr || buffer.size == 0) {
    __android_log_print(ANDROID_LOG_DEBUG, tag, "<dumpValuesAndBuffers> %s is null!",
                        field.c_str());
    return;
  }
  // No separator is added after the folder, so dumpFolder's result has to end with one. Record
  // "a", field "b" and suffix "c" give "a_b_c.raw".
  std::string path = dumpFolder(debugDir) + record + "_" + field + "_" + suffix + ".raw";
  if (!Files::writeBufferToFile(path, buffer)) {
    __android_log_print(ANDROID_LOG_WARN, tag, "<dumpValuesAndBuffers> can not write %s",
                        path.c_str());
  }
}

void ParserSupport::dumpText(const std::string& debugDir, const std::string& record,
                             const std::string& suffix, const std::string& text) {
  Files::writeStringToFile(dumpFolder(debugDir) + record + "_" + suffix + ".txt", text);
}

}  // namespace stereo
