/*
 * Defines libzip's functions under their own C names and forwards each to a copy of the library
 * that dlopen brings in, so callers compile against zip.h as usual. The first call to
 * load_libzip() fills one table of function pointers, which lives as long as the process. The
 * forwarders reach that same table through loaded(), which aborts if the load failed, so a caller
 * has to test load_libzip() first. Without SKARNEL_LIBZIP_SONAME no table or forwarder is built,
 * and load_libzip() just answers true.
 */
#include "files/libzip_loader.h"

#if defined(SKARNEL_LIBZIP_SONAME)
#include <dlfcn.h>
#include <zip.h>

#include <cstdlib>
#include <mutex>

namespace skarnel {
namespace {

// The calls that the archive readers make, as the loaded library has them.
struct Libzip {
  // True only when every pointer below was found. A failed load can leave some of them set, so
  // this flag, not a null test on one pointer, decides whether the table may be used.
  bool loaded = false;
  // The types come from zip.h, so a call through a pointer is checked like a direct one. A further
  // libzip function needs a pointer here, a resolve() line in load() and a forwarder below.
  decltype(&::zip_discard) discard = nullptr;
  decltype(&::zip_error_code_zip) error_code_zip = nullptr;
  decltype(&::zip_error_fini) error_fini = nullptr;
  decltype(&::zip_error_init) error_init = nullptr;
  decltype(&::zip_error_set) error_set = nullptr;
  decltype(&::zip_error_to_data) error_to_data = nullptr;
  decltype(&::zip_fclose) fclose = nullptr;
  decltype(&::zip_file_get_error) file_get_error = nullptr;
  decltype(&::zip_fopen_index) fopen_index = nullptr;
  decltype(&::zip_fread) fread = nullptr;
  decltype(&::zip_get_error) get_error = nullptr;
  decltype(&::zip_get_name) get_name = nullptr;
  decltype(&::zip_get_num_entries) get_num_entries = nullptr;
  decltype(&::zip_open_from_source) open_from_source = nullptr;
  decltype(&::zip_source_free) source_free = nullptr;
  decltype(&::zip_source_function_create) source_function_create = nullptr;
  decltype(&::zip_source_seek_compute_offset) source_seek_compute_offset = nullptr;
  decltype(&::zip_stat_index) stat_index = nullptr;
  decltype(&::zip_stat_init) stat_init = nullptr;
};

// Function is deduced from the field passed in, so the cast yields the type zip.h declares.
// Searching from the library's handle finds its own function, not the forwarder of the same name
// below.
template <typename Function>
bool resolve(void* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(library, name));
  return *function != nullptr;
}

Libzip load() {
  Libzip zip;
  // RTLD_NOW binds the library's functions here, so one that cannot be bound fails the load
  // instead of a later call. RTLD_LOCAL keeps its names from serving libraries loaded afterwards.
  void* library = dlopen(SKARNEL_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return zip;
  // The chain stops at the first missing name. Without zip_fread, say, the nine pointers before it
  // are set, fread and the rest stay null, and loaded is false.
  zip.loaded =
      resolve(library, "zip_discard", &zip.discard) &&
      resolve(library, "zip_error_code_zip", &zip.error_code_zip) &&
      resolve(library, "zip_error_fini", &zip.error_fini) &&
      resolve(library, "zip_error_init", &zip.error_init) &&
      resolve(library, "zip_error_set", &zip.error_set) &&
      resolve(library, "zip_error_to_data", &zip.error_to_data) &&
      resolve(library, "zip_fclose", &zip.fclose) &&
      resolve(library, "zip_file_get_error", &zip.file_get_error) &&
      resolve(library, "zip_fopen_index", &zip.fopen_index) &&
      resolve(library, "zip_fread", &zip.fread) &&
      resolve(library, "zip_get_error", &zip.get_error) &&
      resolve(library, "zip_get_name", &zip.get_name) &&
      resolve(library, "zip_get_num_entries", &zip.get_num_entries) &&
      resolve(library, "zip_open_from_source", &zip.open_from_source) &&
      resolve(library, "zip_source_free", &zip.source_free) &&
      resolve(library, "zip_source_function_create", &zip.source_function_create) &&
      resolve(library, "zip_source_seek_compute_offset", &zip.source_seek_compute_offset) &&
      resolve(library, "zip_stat_index", &zip.stat_index) &&
      resolve(library, "zip_stat_init", &zip.stat_init);
  // The library stays loaded for the rest of the process either way.
  return zip;
}

const Libzip& libzip() {
  // The static is filled on the first call, and threads that arrive meanwhile wait for it. A
  // failed load is kept as well: later calls answer false without trying again.
  static const Libzip zip = load();
  return zip;
}

// A call made without a loaded library is a fault in this program.
const Libzip& loaded() {
  const Libzip& zip = libzip();
  if (!zip.loaded) std::abort();
  return zip;
}

}  // namespace

bool load_libzip() { return libzip().loaded; }

}  // namespace skarnel

using skarnel::loaded;

extern "C" {

void zip_discard(zip_t* archive) { loaded().discard(archive); }
int zip_error_code_zip(const zip_error_t* error) { return loaded().error_code_zip(error); }
void zip_error_fini(zip_error_t* error) { loaded().error_fini(error); }
// The constructor of ZipSeamSource calls this, so even making one needs a loaded library.
void zip_error_init(zip_error_t* error) { loaded().error_init(error); }
void zip_error_set(zip_error_t* error, int ze, int se) { loaded().error_set(error, ze, se); }
zip_int64_t zip_error_to_data(const zip_error_t* error, void* data, zip_uint64_t length) {
  return loaded().error_to_data(error, data, length);
}
int zip_fclose(zip_file_t* file) { return loaded().fclose(file); }
zip_error_t* zip_file_get_error(zip_file_t* file) { return loaded().file_get_error(file); }
zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  return loaded().fopen_index(archive, index, flags);
}
zip_int64_t zip_fread(zip_file_t* file, void* buffer, zip_uint64_t length) {
  return loaded().fread(file, buffer, length);
}
zip_error_t* zip_get_error(zip_t* archive) { return loaded().get_error(archive); }
const char* zip_get_name(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  return loaded().get_name(archive, index, flags);
}
zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags) {
  return loaded().get_num_entries(archive, flags);
}
zip_t* zip_open_from_source(zip_source_t* source, int flags, zip_error_t* error) {
  return loaded().open_from_source(source, flags, error);
}
void zip_source_free(zip_source_t* source) { loaded().source_free(source); }
// The library keeps the callback and later calls it from its own code; zip_seam_callback then
// comes back through these forwarders, for example to zip_error_set.
zip_source_t* zip_source_function_create(zip_source_callback callback, void* state,
                                         zip_error_t* error) {
  return loaded().source_function_create(callback, state, error);
}
zip_int64_t zip_source_seek_compute_offset(zip_uint64_t offset, zip_uint64_t length, void* data,
                                           zip_uint64_t data_length, zip_error_t* error) {
  return loaded().source_seek_compute_offset(offset, length, data, data_length, error);
}
int zip_stat_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat) {
  return loaded().stat_index(archive, index, flags, stat);
}
void zip_stat_init(zip_stat_t* stat) { loaded().stat_init(stat); }

}  // extern "C"

#else

namespace skarnel {

// Linked as usual, or not at all (the archive readers then make no call).
bool load_libzip() { return true; }

}  // namespace skarnel

#endif
