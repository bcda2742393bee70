// Short forms of the XMP store's calls for tests that build or look into packets.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>

#include "StereoBuffer.h"
#include "stores/XmpMeta.h"

namespace testsupport {

// Whether a getter found its property; the value goes into *out when it did.
template <typename T>
bool found(stereo::Result<T> result, T* out) {
  if (!result.isOk()) return false;
  *out = std::move(result).value();
  return true;
}
template <typename T>
bool found(stereo::Result<T> result, std::nullptr_t) {
  return result.isOk();
}

// The packet as a reader has it: parsed, or empty when it is refused (a failed test then says
// so).
inline stereo::XmpMeta xmpOf(stereo::Result<stereo::XmpMeta> parsed) {
  if (parsed.isOk()) return std::move(parsed).value();
  ADD_FAILURE() << "the packet does not parse: " << parsed.status().message();
  return std::move(stereo::XmpMeta::empty()).value();
}
inline stereo::XmpMeta xmpOf(const stereo::StereoBuffer& packet) {
  return xmpOf(stereo::XmpMeta::parse(packet));
}
inline stereo::XmpMeta xmpOf(const char* text, int length) {
  return xmpOf(stereo::XmpMeta::parseText(text, length));
}
// The same for tests of refused packets: *why is the factory's refusal, or ok.
inline stereo::XmpMeta xmpOrEmpty(stereo::Result<stereo::XmpMeta> parsed, stereo::Status* why) {
  *why = parsed.status();
  if (parsed.isOk()) return std::move(parsed).value();
  return std::move(stereo::XmpMeta::empty()).value();
}
inline stereo::XmpMeta xmpOrEmpty(const stereo::StereoBuffer& packet, stereo::Status* why) {
  return xmpOrEmpty(stereo::XmpMeta::parse(packet), why);
}
inline stereo::XmpMeta xmpOrEmpty(const char* text, int length, stereo::Status* why) {
  return xmpOrEmpty(stereo::XmpMeta::parseText(text, length), why);
}

// Whether a failure's detail holds text.
inline bool says(const stereo::Status& status, const std::string& text) {
  return status.detail().find(text) != std::string::npos;
}
inline stereo::XmpMeta emptyXmp() { return std::move(stereo::XmpMeta::empty()).value(); }

// The serialised text (or pool buffer); empty, with a failure, when serialising fails.
inline std::string textOf(const stereo::XmpMeta& meta) {
  stereo::Result<std::string> text = meta.serialize();
  EXPECT_TRUE(text.isOk()) << text.status().message();
  return text.isOk() ? std::move(text).value() : std::string();
}
inline stereo::StereoBuffer bufferOf(const stereo::XmpMeta& meta) {
  stereo::Result<stereo::StereoBuffer> packet = meta.serializeToBuffer();
  EXPECT_TRUE(packet.isOk()) << packet.status().message();
  return packet.isOk() ? *packet : stereo::StereoBuffer();
}

}  // namespace testsupport
