// The Mac's <sys/stat.h>: the system's header, with the file calls that take a path routed through
// the sandbox root (mac/Libc.h). Only Mac code has this folder on its include path.
#include_next <sys/stat.h>

#ifndef HX_MAC_LIBC_SYS_STAT_H
#define HX_MAC_LIBC_SYS_STAT_H
#include "mac/Libc.h"
#ifdef __cplusplus
namespace std {
using ::MacSys_stat;
using ::MacSys_lstat;
using ::MacSys_mkdir;
}  // namespace std
#endif
#define stat(...) MacSys_stat(__VA_ARGS__)
#define lstat(...) MacSys_lstat(__VA_ARGS__)
#define mkdir(...) MacSys_mkdir(__VA_ARGS__)
#endif
