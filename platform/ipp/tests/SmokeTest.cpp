/*
 * Checks that static initialisation of the library reports success.
 */
#include <ipp.h>

#include <gtest/gtest.h>

TEST(IppSmoke, Init) {
    EXPECT_EQ(ippStaticInit(), ippStsNoErr);
}
