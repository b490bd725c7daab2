// A file mapped shared into the process, for storage that must outlive it:
// what the process stores there is in the file however the process ends.
#ifndef QUVANE_PLATFORM_FILE_MAPPING_H
#define QUVANE_PLATFORM_FILE_MAPPING_H

#include <cstddef>
#include <cstdint>

namespace quvane::platform {

// Why a file could not be made or mapped.
enum class FileRefusal {
  kNone,
  kNotRegular,   // a symlink, device, FIFO, socket or directory stands at the path
  kOtherOwner,   // a regular file of another user stands at the path
  kTooLarge,     // past the process's file-size limit
  kCannotCreate, // the system refused the creation (no such directory, permissions, a race)
  kNoSpace,      // the file could not be sized or its first pages stored
  kCannotMap,
};
// One line's worth of text for a refusal.
const char* FileRefusalText(FileRefusal refusal);

// Makes a new file at path readable and writable by its owner only, of
// bytes bytes with no storage taken on disk yet (sparse), and maps all of it
// shared for reading and writing. A regular file of the same user already at
// the path is kept as path + ".prev" (replacing an older one), so a crashed
// run's file survives the next start; anything else there is refused, never
// followed or replaced. Null, with *why set, when refused.
//
// In a fork's child the mapping becomes private (copy-on-write over the
// file), so the child's stores never reach the file; it is no longer the
// created mapping there.
//
// One created mapping at a time: CommitPages of a range inside it takes the
// range's storage on disk (Linux: fallocate; Windows: the view is backed by
// the file as it is), and false when the disk refuses it, so that a store
// into committed pages never faults for want of space.
void* CreateMappedFile(const char* path, std::size_t bytes, FileRefusal* why);
// Unmaps the created mapping; the file stays.
void CloseCreatedFile(void* base, std::size_t bytes);
// Whether p lies in the created mapping.
bool InCreatedFile(const void* p);
// Takes the disk storage of [p, p + bytes) of the created mapping.
bool CommitFilePages(void* p, std::size_t bytes);

// Maps an existing file read-only and shared (a reader's view that follows
// the writer's stores); null, with *why set, when it cannot. *bytes: the
// file's size.
const void* OpenFileForReading(const char* path, std::size_t* bytes, FileRefusal* why);
void CloseFileForReading(const void* base, std::size_t bytes);

// The calling process's id, and the calling thread's id and name (cut to
// size - 1 bytes, NUL-ended; empty when it has none), cheap enough for a
// thread's first write.
uint32_t CurrentProcessId();
uint64_t CurrentThreadId();
void CurrentThreadName(char* name, std::size_t size);

}  // namespace quvane::platform

#endif
