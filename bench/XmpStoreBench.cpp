/*
 * Times the parsing of generated XMP packets and the coding of 8 MiB buffers in base64, under
 * Google Benchmark. Registration only queues named cases; each packet or buffer is built when its
 * case runs, ahead of the timed loop. A run body reads the steady clock around the call under test
 * and passes the span to SetIterationTime, so input building and result checks stay out of the
 * figures. A wrong outcome, such as a hostile packet that parses, turns the case into an error.
 */
#include "XmpStoreBench.h"

#include <benchmark/benchmark.h>
#include <nettle/base64.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bytes/BufferManager.h"
#include "bytes/Base64.h"
#include "stores/PacketScan.h"
#include "stores/XmpMeta.h"

namespace bench {

namespace {

using stereo::PacketScan;

// Both arguments go in unescaped. attributes lands right after a closing quote, so it must be
// empty or start with a space. Only the x, rdf and dc prefixes are bound here; another prefix has
// to be declared in attributes, as bigValue does.
std::string packet(const std::string& attributes, const std::string& body) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
         "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"" +
         attributes + ">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// As many elements of n distinct attributes as the node limit allows.
std::string attributesAtTheLimit() {
  const size_t n = PacketScan::MAX_ATTRIBUTES_PER_ELEMENT - 1;
  std::string body;
  // Each struct is two elements, its parseType and the n attributes.
  for (size_t e = 0; (e + 1) * (n + 3) < PacketScan::MAX_NODES - 16; ++e) {
    // The number e keeps the structs' names distinct. The attributes sit on an inner dc:t, where
    // their names must differ because XML forbids a repeated attribute on one element.
    body += "<dc:s" + std::to_string(e) + " rdf:parseType=\"Resource\"><dc:t";
    for (size_t i = 0; i < n; ++i) body += " dc:a" + std::to_string(i) + "=\"v\"";
    body += "/></dc:s" + std::to_string(e) + ">";
  }
  return packet("", body);
}

// As many structs of n distinct fields as the node limit allows.
std::string childrenAtTheLimit() {
  const size_t n = PacketScan::MAX_CHILDREN_PER_ELEMENT;
  std::string body;
  // A struct counts as its element, its parseType and n fields, hence n + 2. The test uses e + 1
  // so that the struct about to be added is already counted; the 16 held back leave room for the
  // wrapper's own nodes.
  for (size_t e = 0; (e + 1) * (n + 2) < PacketScan::MAX_NODES - 16; ++e) {
    body += "<dc:s" + std::to_string(e) + " rdf:parseType=\"Resource\">";
    for (size_t i = 0; i < n; ++i) {
      body += "<dc:f" + std::to_string(i) + ">v</dc:f" + std::to_string(i) + ">";
    }
    body += "</dc:s" + std::to_string(e) + ">";
  }
  return packet("", body);
}

std::string itemsAtTheLimit() {
  std::string bag;
  // The items share one name and one parent, so this packet grows in repeated siblings rather than
  // in distinct names.
  for (size_t i = 0; i < PacketScan::MAX_NODES - 16; ++i) bag += "<rdf:li>v</rdf:li>";
  return packet("", "<dc:subject><rdf:Bag>" + bag + "</rdf:Bag></dc:subject>");
}

std::string nestedAtTheLimit() {
  std::string open, close;
  // Stops 8 levels short because packet() already nests three elements around the body. Were
  // MAX_DEPTH 100, this would open 92 levels, 95 with the wrapper.
  for (size_t i = 0; i + 8 < PacketScan::MAX_DEPTH; ++i) {
    open += "<dc:a rdf:parseType=\"Resource\">";
    close += "</dc:a>";
  }
  return packet("", open + close);
}

std::string manyAttributes(size_t n) {
  std::string list;
  // Numbered names keep the list well-formed, so a refusal comes from the count and not from a
  // duplicate attribute.
  for (size_t i = 0; i < n; ++i) list += " dc:a" + std::to_string(i) + "=\"v\"";
  return packet(list, "");
}

std::string manyChildren(size_t n) {
  std::string list;
  for (size_t i = 0; i < n; ++i) {
    list += "<dc:c" + std::to_string(i) + ">v</dc:c" + std::to_string(i) + ">";
  }
  return packet("", list);
}

// One value of size bytes of base64, in the attribute form the library writes.
std::string bigValue(size_t bytes) {
  std::vector<uint8_t> data(bytes);
  // The fixed seed gives the same bytes on every call, so separate cases that ask for one size
  // parse identical packets.
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  return packet(" xmlns:GDepth=\"http://ns.google.com/photos/1.0/depthmap/\" GDepth:Data=\"" +
                    stereo::Base64::encode(data.data(), data.size()) + "\"",
                "");
}

// Parses the packet once per iteration; refused tells whether the check is to refuse it.
void runPacket(benchmark::State& state, const std::string& text, bool refused) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const stereo::Result<stereo::XmpMeta> meta =
        stereo::XmpMeta::parseText(text.data(), static_cast<int>(text.size()));
    const bool failed = !meta.isOk();
    // The clock is read while meta is still alive, so destroying the result is not part of the
    // time.
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (failed != refused) {
      state.SkipWithError(refused ? "the packet was not refused" : "the packet was refused");
      break;
    }
  }
  state.counters["packet_bytes"] = static_cast<double>(text.size());
}

// The toolkit's parse alone, without the check or the cuts: what every read paid before.
void runWholeParse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Creating and freeing the toolkit's object both fall inside the timed span here.
    XmpPtr meta = xmp_new_empty();
    const bool parsed = xmp_parse(meta, text.data(), text.size());
    xmp_free(meta);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!parsed) {
      state.SkipWithError("the toolkit refused the packet");
      break;
    }
  }
}

void runDecode(benchmark::State& state, bool nettle) {
  std::vector<uint8_t> data(8 << 20);
  std::mt19937 rng(9);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  // 8,388,608 bytes become 11,184,812 characters: 2,796,203 groups of four, the last one padded
  // because two bytes are left over.
  const std::string text = stereo::Base64::encode(data.data(), data.size());
  std::vector<uint8_t> out(data.size() + 3);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Reset on each pass, since the decoder overwrites it with the number of bytes written, which
    // the check below compares with the original size.
    size_t produced = out.size();
    bool ok;
    if (nettle) {
      base64_decode_ctx ctx;
      base64_decode_init(&ctx);
      // The final call fails if the input ended in the middle of a group or its padding, which
      // update alone does not report.
      ok = base64_decode_update(&ctx, &produced, out.data(), text.size(), text.data()) &&
           base64_decode_final(&ctx);
    } else {
      ok = stereo::Base64::decodeInto(text.data(), text.size(), out.data(), out.size(),
                                      &produced);
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!ok || produced != data.size()) {
      state.SkipWithError("decode failed");
      break;
    }
  }
  // Counts base64 characters read, while runEncode counts raw bytes, so the two rates differ in
  // unit by about 4 to 3.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The encoder of every large value a write or capture sets, into memory already touched (the
// pages of a fresh buffer are the pool's cost, not the encoder's).
void runEncode(benchmark::State& state) {
  std::vector<uint8_t> data(8 << 20);
  std::mt19937 rng(10);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  std::string text(stereo::Base64::encodedLength(data.size()), '\0');
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    stereo::Base64::encodeInto(data.data(), data.size(), &text[0]);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // Six bytes are two whole groups and give eight characters without padding, so they must equal
  // the start of the full encoding.
  if (stereo::Base64::encode(data.data(), 6) != text.substr(0, 8)) {
    state.SkipWithError("encode differs");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void add(const std::string& name, bool smoke, std::function<void(benchmark::State&)> fn) {
  auto* b = benchmark::RegisterBenchmark(name.c_str(), [fn](benchmark::State& s) { fn(s); });
  // With manual time the library relies on the spans given to SetIterationTime, so any fn passed
  // here has to call it in every completed iteration.
  b->UseManualTime()->Unit(benchmark::kMillisecond);
  if (smoke) b->Iterations(1);
}

}  // namespace

void registerXmpStoreBenchmarks(bool smoke) {
  // Packets at the limits parse; past them they are refused before the toolkit starts.
  const struct {
    const char* name;
    // A function rather than a string, so that registering a case doesn't build its packet.
    std::function<std::string()> make;
    bool refused;
  } packets[] = {
      {"attributes_at_limit", attributesAtTheLimit, false},
      {"children_at_limit", childrenAtTheLimit, false},
      {"items_at_limit", itemsAtTheLimit, false},
      {"nesting_at_limit", nestedAtTheLimit, false},
      {"nul_60k", [] { return packet(" dc:a=\"" + std::string(60000, '\0') + "\"", ""); }, true},
      {"attributes_50k", [] { return manyAttributes(50000); }, true},
      {"children_49k", [] { return manyChildren(49000); }, true},
  };
  for (const auto& p : packets) {
    // Copied for the lambda to capture by value: packets is gone once this function returns, and
    // the benchmarks run later.
    auto make = p.make;
    const bool refused = p.refused;
    add(std::string("BM_XmpHostilePacket/") + p.name, smoke,
        [make, refused](benchmark::State& s) { runPacket(s, make(), refused); });
  }
  // A 5.7 MB value: the toolkit's whole parse, and XmpMeta's (checked, the value cut out).
  add("BM_XmpBigValue/whole_toolkit_parse", smoke,
      [](benchmark::State& s) { runWholeParse(s, bigValue(4300000)); });
  // Same size as the case above, and so the same packet, which makes the two times comparable.
  add("BM_XmpBigValue/checked_and_cut", smoke,
      [](benchmark::State& s) { runPacket(s, bigValue(4300000), false); });
  add("BM_Base64Decode/table", smoke, [](benchmark::State& s) { runDecode(s, false); });
  add("BM_Base64Decode/nettle", smoke, [](benchmark::State& s) { runDecode(s, true); });
  add("BM_Base64Encode/table", smoke, runEncode);
}

}  // namespace bench
