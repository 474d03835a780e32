// Reading one large dictionary, the same keys and values in XML and in binary form. A
// reader that looks up each new key among those already read grows with the square of
// the key count; one that indexes them grows with the count.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/plist/BinaryPropertyList.h"
#include "platform/plist/XmlPropertyList.h"

namespace vantle {
namespace {

using platform::PropertyList;

// Keys shaped like preference and job keys, all distinct, sharing a long prefix.
std::string keyOf(std::int64_t i) { return "com.example.preferences.key." + std::to_string(i); }

std::vector<std::uint8_t> xmlDictionary(std::int64_t count) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n";
  for (std::int64_t i = 0; i < count; ++i) {
    text += "\t<key>" + keyOf(i) + "</key>\n\t<integer>" + std::to_string(i) + "</integer>\n";
  }
  text += "</dict>\n</plist>\n";
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> binaryDictionary(std::int64_t count) {
  PropertyList::Dictionary dictionary;
  dictionary.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) dictionary.appendUnchecked(keyOf(i), i);
  return platform::BinaryPropertyList::write(PropertyList(std::move(dictionary))).value();
}

template <typename Read>
void readDictionary(benchmark::State& state, const std::vector<std::uint8_t>& bytes, Read read) {
  for (auto _ : state) {
    auto value = read(bytes);
    if (!value || value->dictionary() == nullptr ||
        value->dictionary()->size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("the dictionary did not read back whole");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void ReadXmlDictionary(benchmark::State& state) {
  readDictionary(state, xmlDictionary(state.range(0)), [](const auto& bytes) { return platform::XmlPropertyList::read(bytes); });
}
BENCHMARK(ReadXmlDictionary)->ArgName("keys")->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

void ReadBinaryDictionary(benchmark::State& state) {
  readDictionary(state, binaryDictionary(state.range(0)),
                 [](const auto& bytes) { return platform::BinaryPropertyList::read(bytes); });
}
BENCHMARK(ReadBinaryDictionary)->ArgName("keys")->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantle
