#include "textures/replace.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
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

PairIndex::PairIndex(const PairLists& lists, unsigned threads, PairMatch matching,
                     NameCase name_case)
    : index_(total_pairs(lists)), match_(matching), name_case_(name_case) {
  std::uint32_t number = 0;
  for (std::size_t at = 0; at < lists.size(); ++at) {
    list_pairs_[at] = lists[at].list->pairs.data();
    number += static_cast<std::uint32_t>(lists[at].list->pairs.size());
    list_ends_[at] = number;
  }
  shadowed_by_.reserve(number);
  if (name_case_ == NameCase::kIgnoreCase) kept_.assign(number, 0);
  if (plain()) {
    const auto from_of = [this](std::uint32_t entry) { return pair(entry).from.data(); };
    // Each `from` lands in a slot at random: its slot is asked for a few
    // pairs ahead, so that the misses of several pairs overlap.
    constexpr std::uint32_t kAhead = 8;
    std::array<std::uint64_t, kAhead> hashes{};
    const auto look_ahead = [&](std::uint32_t entry) {
      hashes[entry % kAhead] = hash_field(pair(entry).from.data());
      index_.prefetch_slot(hashes[entry % kAhead]);
    };
    for (std::uint32_t entry = 0; entry < number && entry < kAhead; ++entry) look_ahead(entry);
    for (std::uint32_t entry = 0; entry < number; ++entry) {
      const std::uint8_t* from = pair(entry).from.data();
      const std::uint64_t hash = hashes[entry % kAhead];
      if (entry + kAhead < number) look_ahead(entry + kAhead);
      const NameSlot* earlier = index_.find(from, hash, from_of);
      shadowed_by_.push_back(earlier == nullptr ? -1 : std::int64_t{earlier->entry()});
      if (earlier == nullptr) {
        index_.insert(hash, entry, 0);
        if (keeps_names(entry)) keeping_.push_back(entry);
      }
    }
  } else {
    // An earlier winner that matches this pair's `from` as it would match a
    // face's name takes every face the pair would match.
    keys_.resize(number);
    for (std::uint32_t entry = 0; entry < number; ++entry) {
      const std::uint8_t* from = pair(entry).from.data();
      const std::size_t length = name_length(from);
      make_key(from, length, &keys_[entry]);
      std::size_t matched = 0;
      const NameSlot* earlier = match(from, length, &matched);
      shadowed_by_.push_back(earlier == nullptr ? -1 : std::int64_t{earlier->entry()});
      if (earlier != nullptr) continue;
      index_.insert(hash_field(keys_[entry].data()), entry, 0);
      if (keeps_names(entry)) keeping_.push_back(entry);
      growth_ = std::max(growth_, static_cast<std::ptrdiff_t>(name_length(pair(entry).to.data())) -
                                      static_cast<std::ptrdiff_t>(length));
      if (std::find(lengths_.begin(), lengths_.end(), length) == lengths_.end()) {
        lengths_.insert(
            std::upper_bound(lengths_.begin(), lengths_.end(), length, std::greater<>()), length);
      }
    }
  }
  if (threads > 1 && number > 0) {
    pool_ = std::make_unique<WorkerPool>(threads - 1);
    // The pool may have fewer threads than asked for.
    // Renames are counted on the slots by every thread; only kIgnoreCase
    // counts the faces a pair kept, each run apart.
    if (name_case_ == NameCase::kIgnoreCase) {
      kept_in_run_.assign(pool_->parts(), std::vector<std::uint64_t>(number, 0));
    }
    too_long_in_run_.resize(pool_->parts());
  }
}

void PairIndex::make_key(const std::uint8_t* field, std::size_t length, TextureName* key) const {
  std::memcpy(key->data(), field, length);
  std::memset(key->data() + length, 0, kNameFieldSize - length);
  if (name_case_ == NameCase::kIgnoreCase) {
    for (std::size_t at = 0; at < length; ++at) (*key)[at] = fold_ascii((*key)[at]);
  }
}

NameSlot* PairIndex::match(const std::uint8_t* field, std::size_t length, std::size_t* matched) {
  const auto key_of = [this](std::uint32_t entry) { return keys_[entry].data(); };
  TextureName key;
  make_key(field, length, &key);
  if (match_ == PairMatch::kWholeName) {
    *matched = length;
    // A name of 64 bytes is longer than any `from`.
    if (length == kNameFieldSize) return nullptr;
    return index_.find(key.data(), hash_field(key.data()), key_of);
  }
  // Longest first: each shorter prefix only needs the bytes after it zeroed.
  // The longest winning `from` that begins the name is the first of them in
  // precedence: a shorter one begins it too, so had it come earlier, it
  // would have shadowed the longer one. The first hit is the match.
  std::size_t zeroed_from = kNameFieldSize;
  for (const std::size_t prefix : lengths_) {
    if (prefix > length) continue;
    std::memset(key.data() + prefix, 0, zeroed_from - prefix);
    zeroed_from = prefix;
    if (NameSlot* hit = index_.find(key.data(), hash_field(key.data()), key_of)) {
      *matched = prefix;
      return hit;
    }
  }
  return nullptr;
}

std::size_t PairIndex::new_length(const NameSlot& hit, std::size_t length,
                                  std::size_t matched) const {
  return name_length(pair(hit.entry()).to.data()) + (length - matched);
}

std::string PairIndex::new_name(const std::uint8_t* field, std::size_t length, const NameSlot& hit,
                                std::size_t matched) const {
  std::string name(name_text(pair(hit.entry()).to.data()));
  name.append(reinterpret_cast<const char*>(field) + matched, length - matched);
  return name;
}

namespace {

// The names in two fields are the same bytes (what follows them aside).
bool names_same(const std::uint8_t* a, const std::uint8_t* b) {
  return name_text(a) == name_text(b);
}

}  // namespace

template <typename CountRename, typename CountKept>
std::int64_t PairIndex::rename_run(std::uint8_t* records, std::size_t count,
                                   CountRename count_rename, CountKept count_kept,
                                   std::optional<std::string>* too_long) {
  std::int64_t renamed = 0;
  if (!plain()) {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t* field = records + i * kFaceRecordSize + kFaceNameOffset;
      const std::size_t length = name_length(field);
      std::size_t matched = 0;
      NameSlot* hit = match(field, length, &matched);
      if (hit == nullptr) continue;
      if (new_length(*hit, length, matched) > kMaxNameLength) {
        if (!*too_long) *too_long = new_name(field, length, *hit, matched);
        continue;
      }
      // The `to` is zero after its name; the rest of the old name follows it.
      TextureName renamed_field = pair(hit->entry()).to;
      std::memcpy(renamed_field.data() + name_length(renamed_field.data()), field + matched,
                  length - matched);
      // A face that had its new name already (a spelling the pair gives) is
      // counted only where case counts, as a whole-name pair onto itself is.
      const bool changed = !names_same(field, renamed_field.data());
      std::memcpy(field, renamed_field.data(), kNameFieldSize);
      if (!changed && name_case_ == NameCase::kIgnoreCase) {
        count_kept(hit->entry());
        continue;
      }
      count_rename(*hit);
      ++renamed;
    }
    return renamed;
  }
  const auto from_of = [this](std::uint32_t entry) { return pair(entry).from.data(); };
  TextureName scratch;
  walk_faces(
      records, count, index_,
      [this](std::uint32_t entry) {
        // `from` is compared and `to` copied: two cache lines. The empty
        // asm takes the pair's address, so that the compiler keeps the
        // requests: without it GCC 12 left both out of the walk (none in
        // the object code), and a face took 110-140 ns against 50-85.
        const SwapPair* ahead = &pair(entry);
        __builtin_prefetch(ahead->from.data());
        __builtin_prefetch(ahead->to.data());
        asm volatile("" ::"r"(ahead));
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

template <typename Run>
void PairIndex::in_runs(std::uint8_t* records, std::size_t count, Run run) {
  // Runs of whole records, the last taking what is left.
  const std::size_t parts = pool_->parts();
  const std::size_t length = count / parts;
  for (std::optional<std::string>& too_long : too_long_in_run_) too_long.reset();
  pool_->run([&](std::size_t part) {
    const std::size_t first = part * length;
    run(part, records + first * kFaceRecordSize, part + 1 == parts ? count - first : length);
  });
  // The first run that has one holds the first in face order.
  for (std::optional<std::string>& too_long : too_long_in_run_) {
    if (too_long && !too_long_) too_long_ = std::move(too_long);
  }
}

void PairIndex::check_lengths(const std::uint8_t* records, std::size_t count) {
  // Names of at most `fits` bytes fit whatever pair renames them.
  const std::ptrdiff_t fits = static_cast<std::ptrdiff_t>(kMaxNameLength) - growth_;
  if (match_ != PairMatch::kPrefix || too_long_ ||
      fits >= static_cast<std::ptrdiff_t>(kNameFieldSize)) {
    return;
  }
  const auto scan = [this, fits](const std::uint8_t* run, std::size_t run_count,
                                 std::optional<std::string>* too_long) {
    for (std::size_t i = 0; i < run_count && !*too_long; ++i) {
      const std::uint8_t* field = run + i * kFaceRecordSize + kFaceNameOffset;
      const std::size_t length = name_length(field);
      if (static_cast<std::ptrdiff_t>(length) <= fits) continue;
      std::size_t matched = 0;
      const NameSlot* hit = match(field, length, &matched);
      if (hit != nullptr && new_length(*hit, length, matched) > kMaxNameLength) {
        *too_long = new_name(field, length, *hit, matched);
      }
    }
  };
  if (pool_ == nullptr || count < kRecordsPerRun * pool_->parts()) {
    scan(records, count, &too_long_);
    return;
  }
  // The records are only read.
  in_runs(const_cast<std::uint8_t*>(records), count,
          [&](std::size_t part, const std::uint8_t* run, std::size_t run_count) {
            scan(run, run_count, &too_long_in_run_[part]);
          });
}

std::int64_t PairIndex::apply(std::uint8_t* records, std::size_t count) {
  if (shadowed_by_.empty()) return 0;
  if (unfolded_ + count > std::numeric_limits<std::uint32_t>::max()) {
    folded_.resize(shadowed_by_.size(), 0);
    index_.for_each_slot([this](NameSlot& slot) {
      folded_[slot.entry()] += slot.count;
      slot.count = 0;
    });
    unfolded_ = 0;
  }
  unfolded_ += count;
  if (pool_ == nullptr || count < kRecordsPerRun * pool_->parts()) {
    return rename_run(
        records, count, [](NameSlot& slot) { ++slot.count; },
        [this](std::uint32_t pair) { ++kept_[pair]; }, &too_long_);
  }
  // The runs count renames on the slots they share, each add atomic: with
  // a table of counts for each run, zeroing and summing those tables (8
  // bytes a pair a run) cost more than the adds, and the slot's line is
  // in the cache from the lookup.
  std::vector<std::int64_t> renamed(pool_->parts(), 0);
  in_runs(records, count, [&](std::size_t part, std::uint8_t* run, std::size_t run_count) {
    renamed[part] = rename_run(
        run, run_count,
        [](NameSlot& slot) {
          std::atomic_ref<std::uint32_t>(slot.count).fetch_add(1, std::memory_order_relaxed);
        },
        [this, part](std::uint32_t pair) { ++kept_in_run_[part][pair]; }, &too_long_in_run_[part]);
  });
  std::int64_t total = 0;
  for (const std::int64_t part : renamed) total += part;
  return total;
}

std::vector<std::int64_t> PairIndex::renamed_by_pair() const {
  std::vector<std::int64_t> renamed(shadowed_by_.size(), 0);
  index_.for_each_slot([&renamed](const NameSlot& slot) { renamed[slot.entry()] = slot.count; });
  for (std::size_t pair = 0; pair < folded_.size(); ++pair) {
    renamed[pair] += static_cast<std::int64_t>(folded_[pair]);
  }
  return renamed;
}

}  // namespace skarnel

namespace skarnel {

std::vector<std::int64_t> PairIndex::kept_by_pair() const {
  std::vector<std::int64_t> kept(shadowed_by_.size(), 0);
  if (name_case_ == NameCase::kExact) {
    // A pair onto itself leaves every face it matches as it was. Only the
    // winning ones match faces, and they are looked up one by one: most
    // lists have none, and a walk of all the slots costs a pass over the
    // whole index.
    for (const std::uint32_t pair : keeping_) {
      const std::uint8_t* key = plain() ? this->pair(pair).from.data() : keys_[pair].data();
      const NameSlot* slot =
          plain()
              ? index_.find(key, hash_field(key),
                            [this](std::uint32_t entry) { return this->pair(entry).from.data(); })
              : index_.find(key, hash_field(key),
                            [this](std::uint32_t entry) { return keys_[entry].data(); });
      kept[pair] = slot == nullptr ? 0 : std::int64_t{slot->count};
      if (pair < folded_.size()) kept[pair] += static_cast<std::int64_t>(folded_[pair]);
    }
    return kept;
  }
  for (std::size_t pair = 0; pair < kept_.size(); ++pair) kept[pair] = kept_[pair];
  for (const std::vector<std::uint64_t>& run : kept_in_run_) {
    for (std::size_t pair = 0; pair < run.size(); ++pair) {
      kept[pair] += static_cast<std::int64_t>(run[pair]);
    }
  }
  return kept;
}

}  // namespace skarnel
