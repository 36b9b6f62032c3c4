// libzip loaded when an archive is first listed, not at every start: the
// library and those it needs cost about a millisecond and 1.8 MiB to load,
// which a run without an archive never uses.
//
// On builds that load it (Linux), libzip_loader.cc defines the libzip calls
// that the archive readers (texture archives, the maps inside archives, the
// seam source they share) make; each passes the call on to the library,
// loaded by its soname on first use. Other builds link libzip as usual.
// Every reader calls load_libzip() before its first libzip call.
#pragma once

namespace skarnel {

// Loads libzip if it is not loaded yet; false where it cannot be loaded
// (then no libzip call may be made).
bool load_libzip();

}  // namespace skarnel
