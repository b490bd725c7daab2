/*
 * Maps a file refusal to fixed text by a plain switch; the results are string literals, so no
 * caller frees them.
 */
#include "platform/file_mapping.h"

namespace quvane::platform {

const char* FileRefusalText(FileRefusal refusal) {
  switch (refusal) {
    case FileRefusal::kNone: return "made";
    case FileRefusal::kNotRegular: return "the path is not a regular file (a link, device, FIFO or directory)";
    case FileRefusal::kOtherOwner: return "the file at the path belongs to another user";
    case FileRefusal::kTooLarge: return "the file would pass the process's file-size limit";
    case FileRefusal::kCannotCreate: return "the file cannot be created";
    case FileRefusal::kNoSpace: return "no room on the disk for the file";
    case FileRefusal::kCannotMap: return "the file cannot be mapped";
  }
  // Reached only by a value outside the enumerators; with no default label, compilers can warn
  // when a new one lacks its case.
  return "refused";
}

}  // namespace quvane::platform
