// The Mac's <stdio.h>: the system's header, with the file calls that take a path routed through
// the sandbox root (mac/Libc.h). Only Mac code has this folder on its include path.
#include_next <stdio.h>

#ifndef HX_MAC_LIBC_STDIO_H
#define HX_MAC_LIBC_STDIO_H
#include "mac/Libc.h"
#ifdef __cplusplus
namespace std {
using ::MacSys_fopen;
using ::MacSys_freopen;
using ::MacSys_rename;
using ::MacSys_remove;
}  // namespace std
#endif
#define fopen(...) MacSys_fopen(__VA_ARGS__)
#define freopen(...) MacSys_freopen(__VA_ARGS__)
#define rename(...) MacSys_rename(__VA_ARGS__)
#define remove(...) MacSys_remove(__VA_ARGS__)
#endif
