// The entry bytes of the patchable CoreAudio functions, as their stubs declare them: the
// patcher's table knows each shape (a frame with push r15, a frame with sub rsp, imm8, or a
// jmp rel32 straight to the body).
#pragma once

#include <cstddef>
#include <cstdint>

namespace CoreAudioEntries {

struct EntryShape {
    const char* name;
    uint8_t bytes[8];
    size_t length;  // bytes that are fixed (a jmp's displacement is not)
};

__attribute__((visibility("default"))) extern const EntryShape kFramePushR15;  // 55 48 89 e5 41 57
__attribute__((
    visibility("default"))) extern const EntryShape kFrameSubRsp;  // 55 48 89 e5 48 83 ec 10
__attribute__((visibility("default"))) extern const EntryShape kJumpRel32;  // e9

struct EntryRow {
    const char* function;
    const EntryShape* shape;
};

// The 19 patchable entries of this library, in the patcher's order.
__attribute__((visibility("default"))) extern const EntryRow kPatchableEntries[19];

}  // namespace CoreAudioEntries
