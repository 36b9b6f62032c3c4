// The undo that nothing can skip: each file step that succeeds pushes the
// action that reverses it, and the actions run innermost first when the
// stack is destroyed, however the work ended (a failure, a signal, an
// exception), unless the work reached its commit. An action only removes or
// renames, and never throws.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "files/file_system.h"

namespace skarnel {

struct UndoAction {
  enum class Kind {
    kRemove,   // remove `path`
    kRename,   // rename `path` to `to`
    kPutBack,  // rename `path` to `to`; then remove `path`, which a rename between two
               // names of one file leaves
  };
  Kind kind = Kind::kRemove;
  std::string path;
  std::string to;
};

class UndoStack {
 public:
  explicit UndoStack(FileSystem& fs) : fs_(fs) {}
  UndoStack(const UndoStack&) = delete;
  UndoStack& operator=(const UndoStack&) = delete;
  ~UndoStack() { undo(); }

  // Makes room for `count` more actions, so that pushing them cannot fail.
  // Called before the steps they undo. Room reserved earlier and not yet
  // used stays reserved: the steps of several maps may be reserved first
  // and made later.
  void reserve(std::size_t count) {
    reserved_ += count;
    actions_.reserve(reserved_);
  }
  // Room must have been reserved.
  void push(UndoAction&& action) noexcept;
  // The work is done: nothing is undone any more.
  void commit() noexcept { actions_.clear(); }
  // Runs every action, innermost first.
  void undo() noexcept;

 private:
  FileSystem& fs_;
  std::vector<UndoAction> actions_;
  std::size_t reserved_ = 0;  // actions room was made for, since the start
};

}  // namespace skarnel
