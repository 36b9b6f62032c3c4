// What went wrong with a call of the file-system seam, as the code above the
// seam needs to tell it apart. Each half of the seam sorts its system's own
// error codes into these kinds, call by call; nothing above it sees them.
#pragma once

#include <cstdint>

namespace skarnel {

enum class FileError : std::uint8_t {
  kNone,         // the call did what it says
  kNotFound,     // no file, or no folder on the way to it, has that name
  kExists,       // the name is taken
  kInUse,        // another program has the file open and shares it in no way that allows this
  kWouldWait,    // a claim on a lock that someone else holds
  kInterrupted,  // a signal came first; nothing was done, and the call may be made again
  kUnsupported,  // this file system (or this process's rights) cannot do it here; another way may
  kFailed,       // anything else: an I/O error, no space, no access
};

}  // namespace skarnel
