// Archive access: ZIP reader/writer over zlib raw deflate, gzip, RAR through
// libarchive, folders presented like archives, and member paths of the form
// "archive.zip/member" (exact name, wildcard, or "anything@index").
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

// ---- raw deflate -----------------------------------------------------------
size_t deflate_bounds(size_t len);
// Returns the compressed size, or 0 on failure (output too small, bad level).
size_t deflate_encode(const void* in, size_t len, void* out, size_t cap, int level);
// Returns the decompressed size, or 0 on failure.
size_t deflate_decode(const void* in, size_t len, void* out, size_t cap);

// ---- ZIP -------------------------------------------------------------------
struct zip_t;
zip_t* zip_open(const char* path, const char* mode);   // "r", "w" or "a"
void zip_close(zip_t* z);
int zip_count(zip_t* z);
const char* zip_name(zip_t* z, int index);
size_t zip_size(zip_t* z, int index);                  // uncompressed size
const char* zip_comment(zip_t* z, int index);
uint32_t zip_hash(zip_t* z, int index);                // CRC-32
size_t zip_offset(zip_t* z, int index);                // start of the entry's data
int zip_codec(zip_t* z, int index);                    // 0 stored, 8 deflate
uint32_t zip_modt(zip_t* z, int index);                // DOS date << 16 | DOS time
int zip_file(zip_t* z, int index);                     // 1 when not a folder
int zip_find(zip_t* z, const char* name);              // last exact match or -1
char* zip_extract(zip_t* z, int index);                // malloc'd, size+1 (zero end) or null
size_t zip_extract_inplace(zip_t* z, int index, void* buf, size_t cap);
int zip_extract_file(zip_t* z, int index, FILE* out);
int zip_test(zip_t* z, int index);
int zip_append_mem(zip_t* z, const char* name, const char* comment, const void* data, size_t len, int level);
int zip_append_file(zip_t* z, const char* name, const char* comment, FILE* in, int level);
int zip_append_mem_timeinfo(zip_t* z, const char* name, const char* comment, const void* data, size_t len, int level, const struct tm* when);
int zip_append_file_timeinfo(zip_t* z, const char* name, const char* comment, FILE* in, int level, const struct tm* when);

// ---- gzip ------------------------------------------------------------------
// New buffer (zero terminated) with the decompressed data, or null.
char* gunzip(const void* bytes, size_t len, size_t* out_size);
// As gunzip; *out_name (when given) receives a malloc'd copy of the stored
// file name, or null when the header carries none.
char* gunzip_ex(const void* bytes, size_t len, size_t* out_size, char** out_name);

// ---- RAR (libarchive) --------------------------------------------------------
struct rar_t;
rar_t* rar_open(const char* path, const char* mode);
rar_t* rar_open_mem(const void* bytes, size_t len);
void rar_close(rar_t* r);
int rar_count(rar_t* r);
const char* rar_name(rar_t* r, int index);   // shared buffer, cut at invalid UTF-8
size_t rar_size(rar_t* r, int index);
int rar_file(rar_t* r, int index);
int rar_find(rar_t* r, const char* name);     // first exact match or -1
char* rar_extract(rar_t* r, int index, size_t* out_size);  // malloc'd, zero end
const char* rar_modt(rar_t* r, int index);   // "%Y/%m/%d %H:%M:%S"
char* unrar_mem(const void* bytes, size_t len, size_t* out_size);

// ---- folders -----------------------------------------------------------------
struct dir_t;
dir_t* dir_open(const char* path, const char* mode);  // "r" flat, "R" recursive
void dir_close(dir_t* d);
int dir_count(dir_t* d);
const char* dir_name(dir_t* d, int index);   // folders end in '/'
size_t dir_size(dir_t* d, int index);
int dir_file(dir_t* d, int index);
int dir_find(dir_t* d, const char* name);
char* dir_read(dir_t* d, int index, size_t* out_size);

// ---- member paths ------------------------------------------------------------
// "path.zip/member": exact name (last match), "*" wildcard (last match) or
// "x@N" (index N). Returned buffers are malloc'd and zero terminated.
char* unzip(const char* path, size_t* out_size);
char* unzip_ex(const char* path, size_t* out_size, char** out_name);
char* unrar(const char* path, size_t* out_size);
char* unrar_ex(const char* path, size_t* out_size, char** out_name);
// Appends data as the member named after ".zip/" (archive created if missing).
int zipme(const char* path, const void* data, size_t len);
