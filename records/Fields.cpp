// Converts the fields of a record to and from text through the Bound list that `bind` builds from
// a table. Each function visits the pointer held in a FieldRef, so the field's type picks the
// conversion and setFromXmpText writes straight into the record. The bound record and table must
// therefore outlive the list. The text form and the dump also consult the field's Place to decide
// what to leave out and which name to show.
#define LOG_TAG "Parallaxor/Fields"

#include "records/Fields.h"

#include <sstream>

#include "records/ParserSupport.h"
#include "bytes/Utils.h"

namespace stereo {
namespace records {

namespace {

// Merges several lambdas into one visitor. The using-declaration brings their call operators into
// a single overload set; without it the call would be ambiguous between the bases.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets the template arguments be deduced from the lambdas in the braces, which C++17 does not do
// for an aggregate by itself.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string xmpText(const FieldRef& ref) {
  return std::visit(Overloaded{
                        [](int32_t* v) { return ParserSupport::intText(*v); },
                        [](float* v) { return ParserSupport::floatText(*v); },
                        [](double* v) { return Utils::d2str(*v); },
                        [](bool* v) { return ParserSupport::intText(*v ? 1 : 0); },
                        [](std::string* v) { return *v; },
                        [](StereoBuffer*) { return std::string(); },
                    },
                    ref);
}

// The comma expressions assign first and then yield true, so true means the field can hold text,
// not that the text was a valid number: strtod turns "abc" into 0.0. For a bool any non-zero
// integer counts, so "2" is stored as true and written back as "1".
bool setFromXmpText(const FieldRef& ref, const std::string& text) {
  return std::visit(
      Overloaded{
          [&text](int32_t* v) { return *v = ParserSupport::toInt(text), true; },
          [&text](float* v) { return *v = ParserSupport::toFloat(text), true; },
          [&text](double* v) { return *v = std::strtod(text.c_str(), nullptr), true; },
          [&text](bool* v) { return *v = ParserSupport::toInt(text) != 0, true; },
          [&text](std::string* v) { return *v = text, true; },
          [](StereoBuffer*) { return false; },
      },
      ref);
}

std::string describe(const char* recordName, const std::vector<Bound>& fields) {
  // The parentheses make ":" join a std::string first; `recordName + ":"` would add two pointers
  // and not compile.
  return recordName + (":" + describeLines(fields.begin(), fields.end()));
}

std::string describeLines(std::vector<Bound>::const_iterator begin,
                          std::vector<Bound>::const_iterator end) {
  std::ostringstream out;
  for (auto it = begin; it != end; ++it) {
    const Bound& f = *it;
    if (!f.place->described) continue;
    out << "\n    " << (f.place->label != nullptr ? f.place->label : f.place->field);
    std::visit(Overloaded{
                   [&out](int32_t* v) { out << " = " << *v; },
                   [&out](float* v) { out << " = " << *v; },
                   [&out](double* v) {
                     // A separate stream keeps the 15 digits from sticking to `out`, where floats
                     // are printed with the default 6.
                     std::ostringstream precise;
                     precise.precision(15);
                     precise << *v;
                     out << " = " << precise.str();
                   },
                   [&out](bool* v) { out << " = " << (*v ? 1 : 0); },
                   [&out](std::string* v) { out << " = " << *v; },
                   [&out](StereoBuffer* v) { out << " length = " << v->size; },
               },
               f.ref);
  }
  return out.str();
}

// Unstored fields and fields that are not buffers are passed over. The text is written once after
// the loop, even when there was no buffer to dump.
void dumpFields(const char* recordName, const std::string& debugDir, const std::string& suffix,
                const std::vector<Bound>& fields, const std::string& text) {
  for (const Bound& f : fields) {
    if (f.place->store == Store::None) continue;
    // get_if yields null for the other field types, and otherwise a pointer to the stored pointer,
    // hence the double dereference.
    if (const auto* buffer = std::get_if<StereoBuffer*>(&f.ref)) {
      ParserSupport::dumpBuffer(LOG_TAG, debugDir, recordName, f.place->field, suffix, **buffer);
    }
  }
  ParserSupport::dumpText(debugDir, recordName, suffix, text);
}

}  // namespace records
}  // namespace stereo
