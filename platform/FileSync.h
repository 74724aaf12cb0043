#pragma once
// Writing a file's bytes through its C library descriptor and putting them on the disk: the two
// calls a safe replace needs that differ between systems (FileSync_posix.cpp, FileSync_win.cpp).

#include <cstddef>

namespace FileSync {

// Writes all `size` bytes of `data` to the descriptor `fd`, in binary. Returns 0, or the errno
// value of the failure (ENOSPC for a full disk).
int writeAll(int fd, const char *data, std::size_t size);

// Returns once what was written to `fd` is on the disk (fsync; _commit, that is
// FlushFileBuffers, on Windows): 0, or the errno value of the failure, where a file system that
// cannot be asked counts as done.
int toDisk(int fd);

} // namespace FileSync
