// The file names inside a zip archive (a .pk3 or .zip), read through the
// FileSystem seam with libzip where the build has it.
#pragma once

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
};

// Calls `add` with the name of every file entry (folders left out), as the
// archive stores it.
ArchiveListing list_archive(FileSystem& fs, const std::string& path,
                            const std::function<void(std::string_view)>& add);

bool archive_listing_supported();

}  // namespace skarnel
