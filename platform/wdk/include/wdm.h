// The kernel stand-in: what driver code includes in place of the kernel's own header.
// Each area lives in its own header under wdk/; this one brings them all in.
#pragma once

#include <ntdef.h>
#include <mmreg.h>

#include <wdk/list.h>    // doubly linked lists
#include <wdk/ke.h>      // IRQL, spin locks, events, mutexes, waits, interlocked, time, bug checks
#include <wdk/ex.h>      // pools with tags
#include <wdk/dbg.h>     // DbgPrint and the kernel run-time (rand, bounded formatting)
#include <wdk/rtl.h>     // memory and ANSI/Unicode string routines
#include <wdk/zw.h>      // object attributes, Zw files, the registry
#include <wdk/io.h>      // IRPs, driver, device and file objects, PnP, power, interfaces
#include <wdk/hxkernel.h>  // the stand-in's own controls: verifier, clock, sandbox, registry store
