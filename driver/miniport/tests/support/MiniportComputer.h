// The gtest fixture over the rig: a fresh simulated computer for every test.
#pragma once

#include <gtest/gtest.h>

#include "driver/miniport/tests/support/MiniportRig.h"

namespace miniport_rig {

class MiniportComputer : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(rig.Start(), STATUS_SUCCESS); }
    void TearDown() override { rig.Stop(); }
    CRig rig;
};

}  // namespace miniport_rig
