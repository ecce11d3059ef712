// Function-entry patching on x86-64: the first instructions of a function are replaced by a
// jump to an escape island that jumps on to a replacement; the displaced instructions are moved
// into a re-entry island followed by a jump back behind them, so calling the re-entry island
// runs the unpatched function. A patch is permanent.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mach/mach.h>

typedef int32_t mach_error_t;

// The entry holds an instruction that cannot be moved, or an island is out of reach or cannot
// be made executable.
constexpr mach_error_t kPatchNotPossible = mach_error_t(0xf8000001);

// The island's code: 32 bytes of NOPs (or the displaced instructions), then jmp qword [rip+0]
// and the 8-byte address it jumps to.
constexpr size_t kIslandInstructionsSize = 46;
constexpr size_t kIslandDisplacedMax = 31;
constexpr size_t kIslandTargetOffset = 38;

struct BranchIsland {
    uint8_t instructions[kIslandInstructionsSize];
    int allocatedHigh;
};

extern const uint8_t kIslandTemplate[kIslandInstructionsSize];

// One row of the displaced-instruction table: a row matches when every code byte ANDed with its
// mask byte equals the constraint byte. Rows with a measured operand take their length from the
// ModRM, SIB and displacement bytes that follow the fixed bytes.
struct InstructionPattern {
    uint32_t length;  // fixed bytes (opcode and prefixes); 0 ends the table
    uint8_t mask[15];
    uint8_t constraint[15];
    uint8_t modrmLength;  // 1: a ModRM operand follows the fixed bytes, measured from it
    uint8_t immediate;    // immediate bytes after the operand
};
extern const InstructionPattern possibleInstructions[];

// The length of the instruction at code (at most `available` bytes readable), 0 when the table
// does not cover it or it cannot be moved (a RIP-relative operand).
size_t MeasureInstruction(const uint8_t* code, size_t available);

mach_error_t mach_override_ptr(void* originalFunctionAddress, const void* overrideFunctionAddress,
                               void** originalFunctionReentryIsland);

mach_error_t allocateBranchIsland(BranchIsland** island, int allocateHigh, void* nearAddress);
mach_error_t freeBranchIsland(BranchIsland* island);
mach_error_t setBranchIslandTarget_i386(BranchIsland* island, const void* branchTo,
                                        const void* instructions);
mach_error_t makeIslandExecutable(void* address);
