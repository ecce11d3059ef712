// The Mac's <unistd.h>: the system's header, with the file calls that take a path routed through
// the sandbox root (mac/Libc.h). Only Mac code has this folder on its include path.
#include_next <unistd.h>

#ifndef HX_MAC_LIBC_UNISTD_H
#define HX_MAC_LIBC_UNISTD_H
#include "mac/Libc.h"
#ifdef __cplusplus
namespace std {
using ::MacSys_access;
using ::MacSys_unlink;
using ::MacSys_rmdir;
}  // namespace std
#endif
#define access(...) MacSys_access(__VA_ARGS__)
#define unlink(...) MacSys_unlink(__VA_ARGS__)
#define rmdir(...) MacSys_rmdir(__VA_ARGS__)
#endif
