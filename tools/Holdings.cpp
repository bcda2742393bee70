/*
 * Asks the library which stores of a photo hold a given record and puts the answer into one line
 * of text.
 */
#include "tools/Holdings.h"

#include "tools/Console.h"

namespace cli {

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

Holdings findHoldings(const stereo::Photo& photo, Record& record) {
  // Lives until the function returns, so it covers the holdings call below.
  QuietStderr quiet;  // a packet that does not parse is shown as a damaged store
  return photo.holdings(record.ref());
}

std::string holdingsSummary(const Holdings& holdings, const std::string& path, RecordKind kind) {
  const std::vector<std::string> found = holdings.named(StoreStatus::State::Found);
  const std::vector<std::string> absent = holdings.named(StoreStatus::State::Absent);
  std::string text = path + ": " + recordName(kind) + " record ";
  text += found.empty() ? "not found" : "found in " + joined(found);
  if (!absent.empty()) text += "; absent: " + joined(absent);
  // Damaged stores are walked one by one because each is shown with its own reason, which a joined
  // list of names would lose.
  for (const StoreStatus& s : holdings.stores) {
    if (s.state == StoreStatus::State::Damaged) {
      text += "; damaged: " + s.store + " (" + s.why + ")";
    }
  }
  return text;
}

}  // namespace cli
