// Carries out a DataCollections against one XMP packet: reads the items of the collection's
// destination from the packet, writes those that carry a value into it, serialises the packet.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "meta/DataCollections.h"
#include "meta/IMetaOperator.h"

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
  // Items without a value are skipped, so they never empty a property the packet holds.
  void write() override;
  // A new map owned by the caller with the single key "XMP": the packet text in a pool buffer
  // (empty when serialisation failed).
  std::map<std::string, StereoBuffer>* serialize() override;
  // Takes the collection's destination and its four XMP lists (replacing earlier ones); the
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

 private:
  bool handles(int32_t dest) const { return dest == mDest; }

  std::string mName = "XMP";
  int32_t mDest = 0;
  XmpMeta* mXmpMeta = nullptr;
  std::vector<SimpleItem*>* listOfSimpleValue = nullptr;
  std::vector<BufferItem*>* listOfBufferItem = nullptr;
  std::vector<ArrayItem*>* listOfArrayItem = nullptr;
  std::vector<StructItem*>* listOfStructItem = nullptr;
};

}  // namespace stereo
