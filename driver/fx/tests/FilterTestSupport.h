// A fixture with one effects filter made by the factory over a test host.
#pragma once

#include <gtest/gtest.h>

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/context/WdmDriverContext.h"
#include "driver/fx/tests/TestFilterHost.h"

class FilterTest : public testing::Test {
protected:
    void SetUp() override {
        host = new CTestFilterHost;
        ASSERT_EQ(CreateWdmDriverContext(&filter, host, nullptr), S_OK);
        ASSERT_NE(filter, nullptr);
        context = static_cast<CWdmDriverContext*>(filter);
        block = context->ParamBlock();
    }

    void TearDown() override {
        if (filter) {
            filter->Release();
        }
        host->Release();
    }

    // The interface `I` of the filter, with a reference the caller releases.
    template <class I>
    I* Query(REFIID iid) {
        void* p = nullptr;
        EXPECT_EQ(filter->QueryInterface(iid, &p), S_OK);
        return static_cast<I*>(p);
    }

    CTestFilterHost* host = nullptr;
    IEffectFilter* filter = nullptr;
    CWdmDriverContext* context = nullptr;
    CEffectParamBlock* block = nullptr;
};
