#include "textures/replace.h"

#include <cstring>
#include <new>

#include "map/bsp_format.h"

namespace skarnel {
namespace {

std::size_t total_pairs(const PairLists& lists) {
  std::size_t total = 0;
  for (const PairList& list : lists) total += list.list->pairs.size();
  // Pairs are numbered in 32 bits; so many would not fit in memory anyway.
  if (total >= 0xFFFFFFFFU) throw std::bad_alloc();
  return total;
}

// Fewer records than this per thread are renamed on one.
constexpr std::size_t kRecordsPerRun = 1024;

}  // namespace

PairIndex::PairIndex(const PairLists& lists, unsigned threads) : index_(total_pairs(lists)) {
  std::uint32_t number = 0;
  for (std::size_t at = 0; at < lists.size(); ++at) {
    list_pairs_[at] = lists[at].list->pairs.data();
    number += static_cast<std::uint32_t>(lists[at].list->pairs.size());
    list_ends_[at] = number;
  }
  shadowed_by_.reserve(number);
  const auto from_of = [this](std::uint32_t entry) { return pair(entry).from.data(); };
  for (std::uint32_t entry = 0; entry < number; ++entry) {
    const std::uint8_t* from = pair(entry).from.data();
    const std::uint64_t hash = hash_field(from);
    const NameSlot* earlier = index_.find(from, hash, from_of);
    shadowed_by_.push_back(earlier == nullptr ? -1 : std::int64_t{earlier->entry()});
    if (earlier == nullptr) index_.insert(hash, entry, 0);
  }
  if (threads > 1 && number > 0) {
    pool_ = std::make_unique<WorkerPool>(threads - 1);
    renamed_in_run_.assign(threads, std::vector<std::uint32_t>(number, 0));
  }
}

template <typename CountRename>
std::int64_t PairIndex::rename_run(std::uint8_t* records, std::size_t count,
                                   CountRename count_rename) {
  const auto from_of = [this](std::uint32_t entry) { return pair(entry).from.data(); };
  std::int64_t renamed = 0;
  TextureName scratch;
  walk_faces(
      records, count, index_,
      [this](std::uint32_t entry) {
        // `from` is compared and `to` copied: two cache lines.
        __builtin_prefetch(pair(entry).from.data());
        __builtin_prefetch(pair(entry).to.data());
      },
      [&](std::uint8_t* field, std::uint64_t hash) {
        // A field without a terminator differs from every `from` in its
        // last byte, so it matches none.
        NameSlot* hit = match_field(index_, field, hash, from_of, &scratch).slot;
        if (hit == nullptr) return;
        std::memcpy(field, pair(hit->entry()).to.data(), kNameFieldSize);  // zero after the name
        count_rename(*hit);
        ++renamed;
      });
  return renamed;
}

std::int64_t PairIndex::apply(std::uint8_t* records, std::size_t count) {
  if (shadowed_by_.empty()) return 0;
  if (pool_ == nullptr || count < kRecordsPerRun * pool_->parts()) {
    return rename_run(records, count, [](NameSlot& slot) { ++slot.count; });
  }
  // Runs of whole records, the last taking what is left.
  const std::size_t parts = pool_->parts();
  const std::size_t run = count / parts;
  std::vector<std::int64_t> renamed(parts, 0);
  pool_->run([&](std::size_t part) {
    const std::size_t first = part * run;
    const std::size_t length = part + 1 == parts ? count - first : run;
    std::vector<std::uint32_t>& by_pair = renamed_in_run_[part];
    renamed[part] = rename_run(records + first * kFaceRecordSize, length,
                               [&by_pair](const NameSlot& slot) { ++by_pair[slot.entry()]; });
  });
  std::int64_t total = 0;
  for (const std::int64_t part : renamed) total += part;
  return total;
}

std::vector<std::int64_t> PairIndex::renamed_by_pair() const {
  std::vector<std::int64_t> renamed(shadowed_by_.size(), 0);
  index_.for_each_slot([&renamed](const NameSlot& slot) { renamed[slot.entry()] = slot.count; });
  for (const std::vector<std::uint32_t>& run : renamed_in_run_) {
    for (std::size_t pair = 0; pair < run.size(); ++pair) renamed[pair] += run[pair];
  }
  return renamed;
}

}  // namespace skarnel
