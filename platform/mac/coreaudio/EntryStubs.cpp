// The entry stubs of the patchable functions. Each is a public symbol whose first bytes are
// fixed whatever the compiler and its instrumentation: a stub builds a frame of a shape the
// patcher relocates, takes it down again and jumps on to the C++ body (<name>_Body), so the
// body sees the caller's registers and stack unchanged. One stub is nothing but the jump.
#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/HalEntryStubs.h>

#if !defined(__x86_64__)
#error "the CoreAudio entry stubs are x86-64 code"
#endif

// push rbp; mov rbp, rsp; push r15 / pop r15; pop rbp; jmp body
#define HX_STUB_PUSH_R15(name)                                        \
    ".globl " #name "\n.type " #name ",@function\n.p2align 4\n" #name \
    ":\n"                                                             \
    ".byte 0x55, 0x48, 0x89, 0xe5, 0x41, 0x57\n"                      \
    ".byte 0x41, 0x5f, 0x5d\n"                                        \
    ".byte 0xe9\n.long " #name "_Body - . - 4\n.size " #name ", . - " #name "\n"
// push rbp; mov rbp, rsp; sub rsp, 16 / leave; jmp body
#define HX_STUB_SUB_RSP(name)                                         \
    ".globl " #name "\n.type " #name ",@function\n.p2align 4\n" #name \
    ":\n"                                                             \
    ".byte 0x55, 0x48, 0x89, 0xe5, 0x48, 0x83, 0xec, 0x10\n"          \
    ".byte 0xc9\n"                                                    \
    ".byte 0xe9\n.long " #name "_Body - . - 4\n.size " #name ", . - " #name "\n"
// jmp body
#define HX_STUB_JUMP(name)                                            \
    ".globl " #name "\n.type " #name ",@function\n.p2align 4\n" #name \
    ":\n"                                                             \
    ".byte 0xe9\n.long " #name "_Body - . - 4\n.size " #name ", . - " #name "\n"

// clang-format off
asm(".text\n"
    HX_STUB_PUSH_R15(AudioDeviceCreateIOProcID)
    HX_STUB_PUSH_R15(AudioDeviceDestroyIOProcID)
    HX_STUB_PUSH_R15(AudioDeviceAddIOProc)
    HX_STUB_PUSH_R15(AudioDeviceRemoveIOProc)
    HX_STUB_PUSH_R15(AudioDeviceStart)
    HX_STUB_PUSH_R15(AudioDeviceStop)
    HX_STUB_SUB_RSP(AudioDeviceCreateIOProcIDWithBlock)
    HX_STUB_PUSH_R15(AudioObjectSetPropertyData)
    HX_STUB_PUSH_R15(AudioDeviceSetProperty)
    HX_STUB_JUMP(AudioHardwareSetProperty)
    HX_STUB_PUSH_R15(AudioObjectGetPropertyData)
    HX_STUB_PUSH_R15(AudioObjectGetPropertyDataSize)
    HX_STUB_PUSH_R15(AudioDeviceGetProperty)
    HX_STUB_SUB_RSP(AudioDeviceGetPropertyInfo)
    HX_STUB_JUMP(AudioHardwareGetProperty)
    HX_STUB_SUB_RSP(AudioHardwareGetPropertyInfo)
    HX_STUB_PUSH_R15(AudioStreamGetPropertyInfo)
    HX_STUB_SUB_RSP(AudioStreamGetProperty)
    HX_STUB_PUSH_R15(AudioStreamSetProperty)
    ".text\n");
// clang-format on

namespace CoreAudioEntries {

const EntryShape kFramePushR15{
    "push rbp; mov rbp, rsp; push r15", {0x55, 0x48, 0x89, 0xe5, 0x41, 0x57}, 6};
const EntryShape kFrameSubRsp{
    "push rbp; mov rbp, rsp; sub rsp, 16", {0x55, 0x48, 0x89, 0xe5, 0x48, 0x83, 0xec, 0x10}, 8};
const EntryShape kJumpRel32{"jmp rel32", {0xe9}, 1};

const EntryRow kPatchableEntries[19] = {
    {"AudioDeviceCreateIOProcID", &kFramePushR15},
    {"AudioDeviceDestroyIOProcID", &kFramePushR15},
    {"AudioDeviceAddIOProc", &kFramePushR15},
    {"AudioDeviceRemoveIOProc", &kFramePushR15},
    {"AudioDeviceStart", &kFramePushR15},
    {"AudioDeviceStop", &kFramePushR15},
    {"AudioDeviceCreateIOProcIDWithBlock", &kFrameSubRsp},
    {"AudioObjectSetPropertyData", &kFramePushR15},
    {"AudioDeviceSetProperty", &kFramePushR15},
    {"AudioHardwareSetProperty", &kJumpRel32},
    {"AudioObjectGetPropertyData", &kFramePushR15},
    {"AudioObjectGetPropertyDataSize", &kFramePushR15},
    {"AudioDeviceGetProperty", &kFramePushR15},
    {"AudioDeviceGetPropertyInfo", &kFrameSubRsp},
    {"AudioHardwareGetProperty", &kJumpRel32},
    {"AudioHardwareGetPropertyInfo", &kFrameSubRsp},
    {"AudioStreamGetPropertyInfo", &kFramePushR15},
    {"AudioStreamGetProperty", &kFrameSubRsp},
    {"AudioStreamSetProperty", &kFramePushR15},
};

}  // namespace CoreAudioEntries
