// Fixtures of the reverb and 3D tests: a filter over the test host, and the stand-in clock
// fixed so that the reverb engine's jittered taps repeat.
#pragma once

#include <gtest/gtest.h>

#include <wdm.h>
#include <wdk/hxkernel.h>

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/context/WdmDriverContext.h"
#include "driver/fx/tests/TestFilterHost.h"

// A fixed system time: 2020-01-01 in 100 ns units since 1601.
constexpr LONGLONG kFixedSystemTime = 132223104000000000LL;

class ReverbFilterTest : public testing::Test {
protected:
    void SetUp() override {
        HxClockSetManual(true);
        HxClockSetSystemTime(kFixedSystemTime);
        host = new CTestFilterHost;
        ASSERT_EQ(CreateWdmDriverContext(&filter, host, nullptr), S_OK);
        context = static_cast<CWdmDriverContext*>(filter);
        params = context->ParamBlock();
    }
    void TearDown() override {
        if (filter) {
            filter->Release();
        }
        host->Release();
        HxClockSetManual(false);
    }

    CTestFilterHost* host = nullptr;
    IEffectFilter* filter = nullptr;
    CWdmDriverContext* context = nullptr;
    CEffectParamBlock* params = nullptr;
};
