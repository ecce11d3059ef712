// The C library layer of the simulated Mac: the file calls of Mac code with their paths mapped
// into the sandbox root (MacSystem::SandboxMapPath). Mac code reaches these through the
// platform's <stdio.h>, <fcntl.h>, <sys/stat.h>, <unistd.h> and <dirent.h>, which route the
// usual names here; a refused path fails with ENOENT and touches nothing.
#pragma once

// Only headers the layer does not wrap, so that the wrappers can include this one.
#include <bits/types/FILE.h>
#include <sys/types.h>

struct stat;
typedef struct __dirstream DIR;

#ifdef __cplusplus
extern "C" {
#endif

FILE* MacSys_fopen(const char* path, const char* mode);
FILE* MacSys_freopen(const char* path, const char* mode, FILE* stream);
int MacSys_open(const char* path, int flags, ...);
int MacSys_stat(const char* path, struct stat* st);
int MacSys_lstat(const char* path, struct stat* st);
int MacSys_access(const char* path, int mode);
int MacSys_mkdir(const char* path, mode_t mode);
DIR* MacSys_opendir(const char* path);
int MacSys_rename(const char* from, const char* to);
int MacSys_unlink(const char* path);
int MacSys_remove(const char* path);
int MacSys_rmdir(const char* path);

// For tests: called with the host paths just before MacSys_rename replaces a file, so a test
// can cut a save off between its write and its rename. Null takes it away.
typedef void (*MacSys_RenameHook)(const char* from, const char* to);
void MacSys_SetRenameHook(MacSys_RenameHook hook);

#ifdef __cplusplus
}
#endif
