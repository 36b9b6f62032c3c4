// The file names inside a zip archive (a .pk3 or .zip), read through the
// FileSystem seam with libzip where the build has it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "files/file_system.h"

namespace skarnel {

enum class ArchiveListing {
  kListed,
  kCannotOpen,    // the file cannot be opened
  kNotAnArchive,  // libzip cannot read it as a zip archive
  kUnsupported,   // this build has no libzip
  kOutOfMemory,   // libzip could not allocate what the listing needs
};

// What a listing hands on. Names are as the archive stores them.
struct ArchiveVisitor {
  // Every file entry (folders left out).
  std::function<void(std::string_view name)> file;
  // Whether the bytes of the entry, `size` bytes once unpacked, are wanted;
  // they then go to `bytes`, whole.
  std::function<bool(std::string_view name, std::uint64_t size)> wants_bytes;
  std::function<void(std::string_view name, std::string_view bytes)> bytes;
};

// An empty file is no archive: libzip would take it for an empty one.
ArchiveListing list_archive(FileSystem& fs, const std::string& path, const ArchiveVisitor& visitor);

bool archive_listing_supported();

}  // namespace skarnel
