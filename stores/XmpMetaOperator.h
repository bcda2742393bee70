// Carries out a DataCollections against one XMP packet: reads the items of the collection's
// destination from the packet, writes those that carry a value into it, serialises the packet.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "stores/DataCollections.h"
#include "stores/IMetaOperator.h"

namespace stereo {

class XmpMeta;

class XmpMetaOperator : public IMetaOperator {
 public:
  // buffer is the packet (an empty buffer gives an empty packet); it is parsed here.
  explicit XmpMetaOperator(const StereoBuffer& buffer);
  ~XmpMetaOperator() override;
  XmpMetaOperator(const XmpMetaOperator&) = delete;
  XmpMetaOperator& operator=(const XmpMetaOperator&) = delete;

  void read() override;
  // Items without a value are skipped, so they never empty a property the packet holds; a
  // simple or buffer value that the packet already holds is not set again.
  void write() override;
  // A write has changed the packet: an unchanged one need not be serialised again.
  bool changed() const { return mChanged; }
  // The packet as given at construction.
  const StereoBuffer& source() const { return mSource; }
  // A new map owned by the caller with the single key "XMP": the packet text in a pool buffer
  // (empty when serialisation failed).
  std::map<std::string, StereoBuffer>* serialize() override;
  // Takes the collection's destination and its three XMP lists (replacing earlier ones); the
  // collection and its items stay the caller's.
  void setData(DataCollections* dataCollections) override;

  // The packet given at construction was refused by the toolkit; see XmpMeta::parseFailed.
  bool parseFailed() const;
  // The packet holds at least one property now (after any write).
  bool hasAnyProperty() const;
  // Reads one base64 property into out when the packet holds it; nothing is logged for a
  // missing one.
  bool readBufferIfPresent(const std::string& nameSpace, const std::string& name,
                           StereoBuffer& out);
  // Reads one simple property's text into out when the packet holds it; nothing is logged for a
  // missing one.
  bool readStringIfPresent(const std::string& nameSpace, const std::string& name,
                           std::string& out) const;

 private:
  bool handles(int32_t dest) const { return dest == mDest; }
  bool holdsText(const std::string& nameSpace, const std::string& name,
                 const std::string& value) const;
  // Compares base64 text, not bytes: a value in another writer's form (line breaks) counts as
  // changed and is written in ours.
  bool holdsBase64(const std::string& nameSpace, const std::string& name,
                   const StereoBuffer& value) const;

  std::string mName = "XMP";
  int32_t mDest = 0;
  XmpMeta* mXmpMeta = nullptr;
  StereoBuffer mSource;
  bool mChanged = false;
  std::vector<SimpleItem*>* listOfSimpleValue = nullptr;
  std::vector<BufferItem*>* listOfBufferItem = nullptr;
  std::vector<StructItem*>* listOfStructItem = nullptr;
};

}  // namespace stereo
