// A parser that reads and writes a record by its field table alone: what the depth, segment and
// buffer parsers share. Logs under the tag of the parser it serves.
#pragma once

#include <map>
#include <string>

#include "StereoBuffer.h"
#include "base/Switches.h"
#include "bytes/Utils.h"
#include "platform/Log.h"
#include "records/IParser.h"
#include "records/ParserSupport.h"
#include "records/RecordStores.h"

namespace stereo {
namespace records {

template <typename R>
class TableParser : public IParser {
 public:
  // tag is the log tag, name the record's name (its text form and dump files), both literals.
  TableParser(const char* tag, const char* name, const Table<R>& table, R* info,
              const StereoBuffer& standardXmp, const StereoBuffer& extendedXmp,
              std::map<std::string, StereoBuffer>* sections)
      : mTag(tag),
        mName(name),
        mTable(table),
        mInfo(info),
        mStores(table, info, standardXmp, extendedXmp, sections) {
    log(ANDROID_LOG_DEBUG, "by buffer");
  }
  TableParser(const char* tag, const char* name, const Table<R>& table, R* info,
              const StoreSet& stores)
      : mTag(tag), mName(name), mTable(table), mInfo(info), mStores(table, info, stores) {
    log(ANDROID_LOG_DEBUG, "by stores");
  }

  void read() override {
    mStores.read();
    if (!ParserSupport::hasRecord(mInfo, ANDROID_LOG_WARN, mTag, "read", "the record")) return;
    if (parallaxor::platform::logEnabled(ANDROID_LOG_DEBUG)) {
      __android_log_print(ANDROID_LOG_DEBUG, mTag, "<read> %s", mInfo->toString().c_str());
    }
    dump("read");
  }
  Status write() override {
    if (!ParserSupport::hasRecord(mInfo, ANDROID_LOG_WARN, mTag, "write", "the record")) {
      return Status::ok();
    }
    dump("write");
    return mStores.write();
  }
  SerializedInfo* serialize() override { return mStores.serialize(); }
  bool hasDamagedStore() const override { return mStores.hasDamagedStore(); }

 protected:
  R* info() const { return mInfo; }
  const RecordStores& stores() const { return mStores; }

 private:
  void log(int priority, const char* text) const {
    __android_log_print(priority, mTag, "%s", text);
  }
  void dump(const char* suffix) {
    if (!bufferDumpEnabled()) return;
    dumpFields(mName, mInfo->debugDir, suffix, bind(mTable, *mInfo), mInfo->toString());
  }

  const char* mTag;
  const char* mName;
  const Table<R>& mTable;
  R* mInfo;
  RecordStores mStores;
};

}  // namespace records
}  // namespace stereo
