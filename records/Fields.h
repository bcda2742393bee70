// A record's fields as one table: each row names the field (the name toString, the tool's --set
// and --json use), where the photo keeps it and the record member that holds it. Reading,
// writing, the text form and the tool's views all walk the same rows.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "StereoBuffer.h"
#include "stores/Namespaces.h"

namespace stereo {
namespace records {

// The store a field lives in. None: the record carries it without the photo (its dump folder,
// a writer's input).
enum class Store { None, StandardXmp, ExtendedXmp, Section };

// An XMP schema: namespace URI and the prefix it is written with.
using Schema = ns::Schema;

// Where one field lives: the store and, for XMP, schema and property; for a section, its type.
struct Place {
  const char* field = nullptr;
  Store store = Store::None;
  Schema schema{nullptr, nullptr};
  std::string property;  // XMP property name, or the APP15 type name
  // The label of the field in the record's text form when it differs from the field name.
  const char* label = nullptr;
  // False for fields the text form leaves out.
  bool described = true;
  // The field is a buffer (base64 in XMP, raw bytes in a section).
  bool buffer = false;
  // A section field that other writers keep in XMP: the property read when the photo has no
  // section of the type (the extended packet's, then the standard packet's copy).
  Schema fallbackSchema{nullptr, nullptr};
  const char* fallbackProperty = nullptr;
};

// A pointer to one field of one record instance.
using FieldRef = std::variant<int32_t*, float*, double*, bool*, std::string*, StereoBuffer*>;

template <typename R>
struct Row {
  Place place;
  std::variant<int32_t R::*, float R::*, double R::*, bool R::*, std::string R::*,
               StereoBuffer R::*>
      member;

  FieldRef of(R& record) const {
    return std::visit([&record](auto m) -> FieldRef { return &(record.*m); }, member);
  }
};

template <typename R>
using Table = std::vector<Row<R>>;

template <typename R, typename T>
Row<R> xmpRow(const char* field, Store store, const Schema& schema, const char* property,
              T R::*member) {
  Row<R> row{Place{}, member};
  row.place.field = field;
  row.place.buffer = std::is_same_v<T, StereoBuffer>;
  row.place.store = store;
  row.place.schema = schema;
  row.place.property = property;
  return row;
}

template <typename R>
Row<R> sectionRow(const char* field, const std::string& type, StereoBuffer R::*member) {
  Row<R> row{Place{}, member};
  row.place.field = field;
  row.place.buffer = true;
  row.place.store = Store::Section;
  row.place.property = type;
  return row;
}

// A section field with a copy in XMP where other writers keep it.
template <typename R>
Row<R> sectionRow(const char* field, const std::string& type, const Schema& fallbackSchema,
                  const char* fallbackProperty, StereoBuffer R::*member) {
  Row<R> row = sectionRow(field, type, member);
  row.place.fallbackSchema = fallbackSchema;
  row.place.fallbackProperty = fallbackProperty;
  return row;
}

template <typename R, typename T>
Row<R> unstoredRow(const char* field, T R::*member) {
  Row<R> row{Place{}, member};
  row.place.field = field;
  row.place.buffer = std::is_same_v<T, StereoBuffer>;
  row.place.described = false;
  return row;
}

// The row with a label of its own in the record's text form.
template <typename R>
Row<R> labelled(Row<R> row, const char* label) {
  row.place.label = label;
  return row;
}

// The row left out of the record's text form.
template <typename R>
Row<R> undescribed(Row<R> row) {
  row.place.described = false;
  return row;
}

// One field of one record: its place and where its value is.
struct Bound {
  const Place* place;
  FieldRef ref;
};

template <typename R>
std::vector<const Place*> placesOf(const Table<R>& table) {
  std::vector<const Place*> places;
  places.reserve(table.size());
  for (const Row<R>& row : table) places.push_back(&row.place);
  return places;
}

// The customized types of the table's section fields: what a read of the record takes from
// the APP15 sections.
template <typename R>
std::set<std::string> sectionTypes(const Table<R>& table) {
  std::set<std::string> types;
  for (const Row<R>& row : table) {
    if (row.place.store == Store::Section) types.insert(row.place.property);
  }
  return types;
}

// Whether a read of the record looks into the extended packet: a field kept there, or a
// section field whose fallback copy may be there.
template <typename R>
bool readsExtendedXmp(const Table<R>& table) {
  for (const Row<R>& row : table) {
    if (row.place.store == Store::ExtendedXmp || row.place.fallbackProperty != nullptr) return true;
  }
  return false;
}

template <typename R>
std::vector<Bound> bind(const Table<R>& table, R& record) {
  std::vector<Bound> fields;
  fields.reserve(table.size());
  for (const Row<R>& row : table) fields.push_back(Bound{&row.place, row.of(record)});
  return fields;
}

// The text of a value as XMP holds it: integers in decimal, floats with 15 significant digits,
// booleans as 1 and 0. Buffers have none (base64 is the XMP toolkit's).
std::string xmpText(const FieldRef& ref);
// Sets the field from XMP text with C atoi/atof semantics (saturated to the type's range);
// false for a buffer.
bool setFromXmpText(const FieldRef& ref, const std::string& text);

// One "\n    label = value" line per described field ("label length = N" for a buffer), in
// table order.
std::string describeLines(std::vector<Bound>::const_iterator begin,
                          std::vector<Bound>::const_iterator end);
// "Record:" and the lines of all fields.
std::string describe(const char* recordName, const std::vector<Bound>& fields);

// Writes each stored buffer field to the record's dump folder and the text form beside them.
void dumpFields(const char* recordName, const std::string& debugDir, const std::string& suffix,
                const std::vector<Bound>& fields, const std::string& text);

}  // namespace records
}  // namespace stereo
