// What the jobs of a run share: console writes, the words for each kind of
// failure, and the map a job holds open.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/messages.h"
#include "map/map_file.h"
#include "map/recovery.h"
#include "map/write_back.h"

namespace skarnel {

// Writes and flushes at once, so that the streams' texts stay in order when
// both end up in one file.
void write_text(std::FILE* stream, std::string_view text);

// Output the user asked for that did not reach its reader is no success:
// says so and gives the exit status.
int finish_output(std::FILE* out, std::FILE* err);

// One line for each step a recovery of a dead run made, or would make.
std::string recovery_lines(const std::vector<Recovered>& steps, bool dry_run);

// Closes the map however the run ends.
class OpenedMap {
 public:
  explicit OpenedMap(FileSystem& fs) : fs_(fs) {}
  OpenedMap(const OpenedMap&) = delete;
  OpenedMap& operator=(const OpenedMap&) = delete;
  ~OpenedMap() { close_map(fs_, &map); }
  MapFile map;

 private:
  FileSystem& fs_;
};

}  // namespace skarnel
