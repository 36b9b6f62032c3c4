#include "app/run.h"

#include <string>

#include "app/command_line.h"
#include "map/map_image.h"
#include "map/write_back.h"
#include "textures/replace.h"
#include "textures/swap_file.h"
#include "textures/usage_report.h"

namespace skarnel {
namespace {

void write_text(std::FILE* stream, const std::string& text) {
  (void)std::fwrite(text.data(), 1, text.size(), stream);
  (void)std::fflush(stream);
}

}  // namespace

int run_skarnel(int argc, const char* const* argv, std::FILE* out, std::FILE* err, FileSystem& fs) {
  // Flushed at once, so that the banner stays ahead of any message even when
  // both streams end up in one file.
  (void)std::fputs(kBanner, out);
  (void)std::fflush(out);

  RunOptions options;
  std::string messages;
  const ParseStatus parsed = parse_command_line(argc, argv, &options, &messages);
  if (!messages.empty()) write_text(err, messages);
  if (parsed != ParseStatus::kOk) return kExitFailure;

  MapImage image;
  std::string error;
  const MapAccess access = options.list_only ? MapAccess::kReadOnly : MapAccess::kPrivateCopy;
  if (!load_map_image(options.map_path, &image, &error, access)) {
    write_text(err, error);
    return kExitFailure;
  }

  if (options.list_only) {
    print_texture_usage_report(out, tally_texture_usage(image.faces, image.face_count),
                               image.face_count);
    // A report that did not reach its reader is no success.
    if (std::fflush(out) != 0 || std::ferror(out) != 0) {
      write_text(err, "Error: Cannot write to standard output\n");
      return kExitFailure;
    }
    return kExitSuccess;
  }

  SwapList swap_file_list;
  if (options.swap_file_path && !load_swap_file(*options.swap_file_path, &swap_file_list)) {
    write_text(err, "Error: Failed to open file " + *options.swap_file_path + "\n");
    return kExitFailure;
  }
  // The default swap file is optional: when it cannot be read its list stays
  // empty and nothing is said.
  SwapList default_swap_file_list;
  load_swap_file(default_swap_file_path(argv[0]), &default_swap_file_list);

  apply_swaps(image.faces, image.face_count, options.command_line_list, swap_file_list,
              default_swap_file_list);

  if (!write_back_with_backup(image, options.map_path, fs, &error)) {
    write_text(err, error);
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace skarnel
