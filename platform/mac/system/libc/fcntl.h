// The Mac's <fcntl.h>: the system's header, with the file calls that take a path routed through
// the sandbox root (mac/Libc.h). Only Mac code has this folder on its include path.
#include_next <fcntl.h>

#ifndef HX_MAC_LIBC_FCNTL_H
#define HX_MAC_LIBC_FCNTL_H
#include "mac/Libc.h"
#ifdef __cplusplus
namespace std {
using ::MacSys_open;
}  // namespace std
#endif
#ifdef __cplusplus
// The file streams' members of that name are declared before the macro below could rename
// them (a source that includes <fstream> after this header would call a member that does not
// exist).
#include <fstream>
#endif
#define open(...) MacSys_open(__VA_ARGS__)
#endif
