// The Mac's <dirent.h>: the system's header, with the file calls that take a path routed through
// the sandbox root (mac/Libc.h). Only Mac code has this folder on its include path.
#include_next <dirent.h>

#ifndef HX_MAC_LIBC_DIRENT_H
#define HX_MAC_LIBC_DIRENT_H
#include "mac/Libc.h"
#ifdef __cplusplus
namespace std {
using ::MacSys_opendir;
}  // namespace std
#endif
#define opendir(...) MacSys_opendir(__VA_ARGS__)
#endif
