// The C run-time's thread start.
#pragma once

#include <winnt.h>

// Starts and ends threads through the C run-time; the start routine's return value becomes the
// thread's exit code.
typedef unsigned (*_beginthreadex_proc_type)(void*);
uintptr_t _beginthreadex(void* security, unsigned stack_size, _beginthreadex_proc_type start_address,
                         void* arglist, unsigned initflag, unsigned* thrdaddr);
[[noreturn]] void _endthreadex(unsigned retval);
