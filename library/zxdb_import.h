// Building "Orbelune.db" from ZXDB's public MySQL dump (ZXDB_mysql.sql, or
// the ZXDB_mysql.sql.zip it is published as). The dump is streamed: columns
// are found by name from each CREATE TABLE, rows are kept only for the
// columns a catalogue record needs, and the catalogue is written as a gzip
// stream through a temporary name.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

struct zxdb_import_status {
    std::atomic<uint64_t> done{0}, total{0};  // bytes of SQL read, of the whole
    std::atomic<bool> cancel{false};          // set by another thread to stop early
    void (*say)(const char* line) = nullptr;  // warning and progress lines (null: none)
    bool progress_lines = false;              // also say "read N of M MB" once a second
};

// Imports dump into out_path. Returns the number of titles written, or -1
// with *error saying why (the table and the byte offset where it applies);
// out_path is then left as it was.
int zxdb_import(const char* dump, const char* out_path, zxdb_import_status* status, std::string* error);

// The --import-zxdb=FILE command: writes Orbelune.db in the program's folder,
// prints progress, warnings and "N titles"; returns the exit status.
int zxdb_import_command(const char* dump);

// ---- in the program -------------------------------------------------------------------
// A dropped file named ZXDB_mysql.sql or ZXDB_mysql.sql.zip (any folder).
bool zxdb_import_is_dump(const char* path);
// Starts importing it on a thread of its own; false when an import runs already.
bool zxdb_import_start(const char* path);
// 0..1 while an import runs, -1 otherwise.
float zxdb_import_fraction(void);
// Main thread, every frame: when an import has finished, puts the new
// catalogue in place of the old one (or of none) and returns the message for
// the user (*installed tells whether a catalogue was put in place); else null.
const char* zxdb_import_poll(bool* installed);
// Stops a running import and waits for its thread (at exit).
void zxdb_import_stop(void);
