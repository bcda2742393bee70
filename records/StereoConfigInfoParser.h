#pragma once

#include <map>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "StereoConfigInfo.h"
#include "records/IParser.h"
#include "records/RecordStores.h"

namespace stereo {

// Maps StereoConfigInfo by its field table (records::configFields(), focusFields(), faceFields()):
// refocus properties and structs in standard XMP, APP15 sections for the two buffers; on reading, a
// buffer missing from APP15 falls back to the extended packet's refocus "LDC" and GImage "Data"
// (or, as other writers keep them, the standard packet's). On writing, a buffer equal to what the
// photo already gives is not written at all; a changed one replaces every copy the photo holds: the
// APP15 section, and the XMP property in the extended packet (a standard packet's copy moves
// there); it goes to APP15 when the photo holds none.
class StereoConfigInfoParser : public IParser {
 public:
  // Over the photo's packets and sections, whose stores it owns. The extended packet is parsed
  // when first needed: a packet holding a clear image costs more to parse than the rest of a
  // rewrite, and a write that sets neither buffer never looks at it.
  StereoConfigInfoParser(const StereoBuffer& standardXmp, const StereoBuffer& extendedXmp,
                         std::map<std::string, StereoBuffer>* customizedData,
                         StereoConfigInfo* info);
  // Over the caller's stores (each may be null), which it does not own.
  StereoConfigInfoParser(const records::StoreSet& stores, StereoConfigInfo* info);
  ~StereoConfigInfoParser() override;

  void read() override;
  Status write() override;
  SerializedInfo* serialize() override;
  bool hasDamagedStore() const override;

 private:
  void readStructs();
  Status writeStructs();
  // Where value goes: the places that hold a copy of it (see the class comment); neither when
  // it is empty or what the photo already gives.
  void placeBuffer(const StereoBuffer& value, const records::Place& place, bool& toSection,
                   bool& toExtended);
  void dump(const std::string& suffix);
  // The extended store, made now over mExtendedXmp when the parser owns its stores.
  records::XmpStore* extendedStore();

  records::OwnedStores mOwned;
  records::StoreSet mStores;
  bool mOwnsStores = false;
  StereoBuffer mExtendedXmp;  // owned stores: the packet of the extended store still to be made
  // A write put a buffer into the extended packet, which serialize() then returns.
  bool mExtendedChanged = false;
  StereoConfigInfo* pStereoConfigInfo = nullptr;
};

}  // namespace stereo
