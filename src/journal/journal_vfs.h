// Inside the journal: the file layer under its SQLite files, which asks the
// platform's fault seam before each write (journal_vfs.cpp).
#pragma once

constexpr const char *JOURNAL_VFS = "cuptally-journal";

// Registers the layer once for the process: SQLITE_OK, or SQLite's error.
int journal_vfs_ready();
