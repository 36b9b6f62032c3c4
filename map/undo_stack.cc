#include "map/undo_stack.h"

#include <cstdlib>
#include <utility>

namespace skarnel {

void UndoStack::push(UndoAction&& action) noexcept {
  // Growing could throw, after the step to be undone was made.
  if (actions_.size() == actions_.capacity()) std::abort();
  actions_.push_back(std::move(action));
}

void UndoStack::undo() noexcept {
  while (!actions_.empty()) {
    const UndoAction& action = actions_.back();
    try {
      switch (action.kind) {
        case UndoAction::Kind::kRemove:
          (void)fs_.remove(action.path);
          break;
        case UndoAction::Kind::kRename:
          (void)fs_.rename(action.path, action.to);
          break;
        case UndoAction::Kind::kPutBack:
          // Should the rename fail, `path` is the one name left of that file
          // and must stay.
          if (fs_.rename(action.path, action.to) == FileError::kNone) (void)fs_.remove(action.path);
          break;
      }
    } catch (...) {
      // A file system that throws (a test's) harms no other action.
    }
    actions_.pop_back();
  }
}

}  // namespace skarnel
