#include "textures/replace.h"

#include <algorithm>
#include <cstring>
#include <functional>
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

}  // namespace

PairIndex::PairIndex(const PairLists& lists, PairMatch matching, NameCase name_case)
    : index_(total_pairs(lists)), match_(matching), name_case_(name_case) {
  std::uint32_t number = 0;
  for (std::size_t at = 0; at < lists.size(); ++at) {
    list_pairs_[at] = lists[at].list->pairs.data();
    number += static_cast<std::uint32_t>(lists[at].list->pairs.size());
    list_ends_[at] = number;
  }
  shadowed_by_.reserve(number);
  if (match_ == PairMatch::kWholeName && name_case_ == NameCase::kExact) {
    const auto from_of = [this](std::uint32_t entry) { return pair(entry).from.data(); };
    for (std::uint32_t entry = 0; entry < number; ++entry) {
      const std::uint8_t* from = pair(entry).from.data();
      const std::uint64_t hash = hash_field(from);
      const NameSlot* earlier = index_.find(from, hash, from_of);
      shadowed_by_.push_back(earlier == nullptr ? -1 : std::int64_t{earlier->entry()});
      if (earlier == nullptr) index_.insert(hash, entry, 0);
    }
    return;
  }
  // An earlier winner that matches this pair's `from` as a face's name
  // takes every face the pair would match.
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
    if (std::find(lengths_.begin(), lengths_.end(), length) == lengths_.end()) {
      lengths_.insert(std::upper_bound(lengths_.begin(), lengths_.end(), length, std::greater<>()),
                      length);
    }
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
    return length == kNameFieldSize ? nullptr
                                    : index_.find(key.data(), hash_field(key.data()), key_of);
  }
  // Longest first: each shorter prefix only needs the bytes after it zeroed.
  NameSlot* best = nullptr;
  std::size_t zeroed_from = kNameFieldSize;
  for (const std::size_t prefix : lengths_) {
    if (prefix > length) continue;
    std::memset(key.data() + prefix, 0, zeroed_from - prefix);
    zeroed_from = prefix;
    NameSlot* hit = index_.find(key.data(), hash_field(key.data()), key_of);
    if (hit != nullptr && (best == nullptr || hit->entry() < best->entry())) {
      best = hit;
      *matched = prefix;
    }
  }
  return best;
}

std::size_t PairIndex::new_length(const NameSlot& hit, std::size_t length,
                                  std::size_t matched) const {
  return name_length(pair(hit.entry()).to.data()) + (length - matched);
}

void PairIndex::note_too_long(const std::uint8_t* field, std::size_t length, const NameSlot& hit,
                              std::size_t matched) {
  if (too_long_) return;
  const std::uint8_t* to = pair(hit.entry()).to.data();
  too_long_.emplace(reinterpret_cast<const char*>(to), name_length(to));
  too_long_->append(reinterpret_cast<const char*>(field) + matched, length - matched);
}

template <typename Visit>
void PairIndex::visit_matches(std::uint8_t* records, std::size_t count, Visit visit) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* field = records + i * kFaceRecordSize + kFaceNameOffset;
    const std::size_t length = name_length(field);
    std::size_t matched = 0;
    if (NameSlot* hit = match(field, length, &matched)) visit(field, length, *hit, matched);
  }
}

void PairIndex::check_lengths(const std::uint8_t* records, std::size_t count) {
  if (match_ != PairMatch::kPrefix || shadowed_by_.empty() || too_long_) return;
  // Nothing is written through the records: visit_matches only reads them.
  visit_matches(const_cast<std::uint8_t*>(records), count,
                [this](const std::uint8_t* field, std::size_t length, const NameSlot& hit,
                       std::size_t matched) {
                  if (new_length(hit, length, matched) > kMaxNameLength) {
                    note_too_long(field, length, hit, matched);
                  }
                });
}

std::int64_t PairIndex::apply(std::uint8_t* records, std::size_t count) {
  if (shadowed_by_.empty()) return 0;
  std::int64_t renamed = 0;
  if (match_ != PairMatch::kWholeName || name_case_ != NameCase::kExact) {
    visit_matches(records, count,
                  [&](std::uint8_t* field, std::size_t length, NameSlot& hit, std::size_t matched) {
                    if (new_length(hit, length, matched) > kMaxNameLength) {
                      note_too_long(field, length, hit, matched);
                      return;
                    }
                    // The new name, then zeros: the `to` is zero after its name.
                    TextureName renamed_field = pair(hit.entry()).to;
                    const std::size_t to_length = name_length(renamed_field.data());
                    std::memcpy(renamed_field.data() + to_length, field + matched,
                                length - matched);
                    std::memcpy(field, renamed_field.data(), kNameFieldSize);
                    ++hit.count;
                    ++renamed;
                  });
    return renamed;
  }
  const auto from_of = [this](std::uint32_t entry) { return pair(entry).from.data(); };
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
        ++hit->count;
        ++renamed;
      });
  return renamed;
}

std::vector<std::int64_t> PairIndex::renamed_by_pair() const {
  std::vector<std::int64_t> renamed(shadowed_by_.size(), 0);
  index_.for_each_slot([&renamed](const NameSlot& slot) { renamed[slot.entry()] = slot.count; });
  return renamed;
}

}  // namespace skarnel
