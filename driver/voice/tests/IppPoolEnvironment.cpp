// The signal primitives allocate from non-paged pool under "IPP " in these tests, as in the
// driver, so that the verifier counts their blocks and can make them fail.
#include <gtest/gtest.h>
#include <ipp.h>

#include "driver/core/kernel/IppMemory.h"

namespace {

class IppPoolEnvironment : public testing::Environment {
public:
    void SetUp() override { ippSetMemoryFunctions(IppKernelMalloc, IppKernelFree); }
    void TearDown() override { ippSetMemoryFunctions(nullptr, nullptr); }
};

const testing::Environment* const g_IppPool =
    testing::AddGlobalTestEnvironment(new IppPoolEnvironment);

}  // namespace
