#pragma once
// How many files and sockets this process may hold open at once. A receive pass keeps up to
// several hundred fetches going besides the connections kept for the next one, and each name
// look-up under way adds a pair of its own; the usual first limit of 1,024 is raised to what the
// system allows the process, up to WantedOpenFiles.

namespace OpenFiles {

inline constexpr long WantedOpenFiles = 8192;

// Raises this process's own limit (never lowers it); where the system has no such limit, or will
// not raise it, nothing changes. Returns the limit in force afterwards, or 0 where there is none.
long allowMany();

} // namespace OpenFiles
