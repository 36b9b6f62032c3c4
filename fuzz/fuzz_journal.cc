// Arbitrary bytes as a run's journal and as a pointer to one. A record that
// is read must stay within its bounds, and must read back the same once it
// is written out again: the next run's recovery acts on nothing else.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "map/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto journal = skarnel::parse_journal(bytes)) {
    if (journal->maps.empty() || journal->maps.size() > skarnel::kMaxJournalMaps) std::abort();
    for (const skarnel::JournalMap& map : journal->maps) {
      if (map.target.empty() || map.target.size() > skarnel::kMaxJournalPath) std::abort();
    }
    if (skarnel::parse_journal(skarnel::format_journal(*journal)) != journal) std::abort();
  }
  if (const auto pointer = skarnel::parse_pointer(bytes)) {
    if (pointer->empty() || skarnel::parse_pointer(skarnel::format_pointer(*pointer)) != pointer) {
      std::abort();
    }
  }
  return 0;
}
