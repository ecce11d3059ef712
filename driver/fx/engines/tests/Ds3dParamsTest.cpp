// DirectSound3D listener and buffer parameters: distance, cone and azimuth for a few positions,
// Doppler for approaching and receding sources, the GX gain, and application values that are
// not finite numbers.
#include <cmath>
#include <limits>

#include "driver/fx/engines/positional/3dBufferParams.h"
#include "driver/fx/engines/positional/3dListenerParams.h"
#include "driver/fx/engines/tests/ReverbTestSupport.h"

namespace {

// Drives a listener and sound buffers through their setters and Recompute, then compares the
// computed distance, cone, sector, Doppler and gain fields with expected values. A test sets
// properties, brings the listener up to date and then lets the buffer recompute against it,
// because the buffer works from the listener's state. Recompute answers true when a change was
// folded in, and some tests rely on a false answer to show that nothing was pending. Levels are in
// hundredths of a decibel, so -2000 is a tenth of the amplitude.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Holds one listener that is initialised and computed before the test body runs. Each TEST_F gets
// a new fixture, so listener settings do not carry over to the next test.
class Ds3dTest : public ReverbFilterTest {
protected:
    void SetUp() override {
        // The base must go first, because the listener is initialised with the context it
        // provides.
        ReverbFilterTest::SetUp();
        listener.Init(context, 7);
        listener.Recompute(TRUE);
    }
    // A fresh buffer at `position` with the listener's changes folded in.
    void Place(C3dBufferParams& b, float x, float y, float z) {
        // A failed ASSERT leaves only this helper, so the test that called Place still runs on.
        ASSERT_EQ(b.SetPosition(x, y, z), S_OK);
        ASSERT_TRUE(b.Recompute(&listener));
    }
    C3dListenerParams listener;
};

// The listener stays at its default place and orientation, so each position is also the vector
// from listener to source. Inside the minimum distance the expected azimuth is linear in z / x:
// for x 0.5 and z 0.2 it is 90 - 0.4 * 45 = 72, where the plain angle would be about 68.
TEST_F(Ds3dTest, DistanceConeAndAzimuth) {
    struct Case {
        float x, y, z;
        float azimuth, elevation, distanceMb;
        LONG quantAzimuth;
    } cases[] = {
        {0, 0, 2, 0, 0, -602.06f, 0},                      // 2 m ahead: -2000 log10(2)
        {1, 0, 1, 45, 0, -301.03f, 45},                    // right front
        {-3, 0, 0, -90, 0, -954.24f, -90},                 // left
        {0, 0, -4, 180, 0, -1204.1f, 180},                 // behind
        {0, 5, 0, 0, 90, -1397.9f, 0},                     // overhead
        {0.5f, 0, 0.2f, 90 - 0.2f / 0.5f * 45, 0, 0, 72},  // inside the minimum distance
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
        C3dBufferParams b(context, &listener);
        Place(b, c.x, c.y, c.z);
        EXPECT_NEAR(b.m_fAzimuth, c.azimuth, 1e-3);
        EXPECT_NEAR(b.m_fElevation, c.elevation, 1e-3);
        EXPECT_NEAR(b.m_fDistanceAttenuation, c.distanceMb, 0.1);
        EXPECT_EQ(b.m_nQuantAzimuth, c.quantAzimuth);
        // For -602.06 the amplitude is 10^(-0.30103) = 0.5, or 32767.5 of 65535; the tolerance of
        // 1 accepts rounding either way.
        EXPECT_NEAR(double(b.m_nGain16), std::pow(10.0, c.distanceMb / 2000.0) * 65535, 1.0);
    }
    // Cone 90/180 at -1000 with the listener 90 degrees off the axis.
    C3dBufferParams cone(context, &listener);
    ASSERT_EQ(cone.SetConeAngles(90, 180), S_OK);
    ASSERT_EQ(cone.SetConeOutsideVolume(-1000), S_OK);
    ASSERT_EQ(cone.SetConeOrientation(1, 0, 0), S_OK);
    Place(cone, 0, 0, 1);
    // The cone angle is twice the 90 degrees between the axis and the direction to the listener,
    // so 180 reaches the outer angle and the outside volume applies in full.
    EXPECT_NEAR(cone.m_fConeAngle, 180.0f, 1e-3);
    EXPECT_FLOAT_EQ(cone.m_fConeAttenuation, -1000.0f);
    // Facing the listener: inside the cone.
    ASSERT_EQ(cone.SetConeOrientation(0, 0, -1), S_OK);
    ASSERT_TRUE(cone.Recompute(&listener));
    EXPECT_NEAR(cone.m_fConeAngle, 0.0f, 1e-3);
    EXPECT_FLOAT_EQ(cone.m_fConeAttenuation, 0.0f);
    // Half way between the angles.
    ASSERT_EQ(cone.SetConeAngles(0, 360), S_OK);
    ASSERT_EQ(cone.SetConeOrientation(1, 0, 0), S_OK);
    ASSERT_TRUE(cone.Recompute(&listener));
    // The cone angle is 180 again, half of the range from 0 to 360, so half of -1000 applies.
    EXPECT_NEAR(cone.m_fConeAttenuation, -500.0f, 0.1);
    // Mode 2 puts the source at the listener.
    ASSERT_EQ(cone.SetMode(DS3DMODE_DISABLE), S_OK);
    ASSERT_TRUE(cone.Recompute(&listener));
    // Distance zero has to give zero attenuation, not the logarithm of zero.
    EXPECT_EQ(cone.m_dDistance, 0.0);
    EXPECT_FLOAT_EQ(cone.m_fDistanceAttenuation, 0.0f);
    // No setter ran since the last call, so there is nothing left to fold in.
    EXPECT_FALSE(cone.Recompute(&listener));
}

// Expected pitch is 1 - velocity / 342, held between the two limits: 34.2 gives 0.9, while 342
// would give 0 and is raised to kDopplerPitchMin.
TEST_F(Ds3dTest, DopplerApproachingAndReceding) {
    struct Case {
        float velocity;  // along +z, the source sits ahead on +z
        double pitch;
    } cases[] = {
        {34.2f, 0.9},                  // receding
        {-34.2f, 1.1},                 // approaching
        {342.0f, kDopplerPitchMin},    // receding at the speed of sound
        {1000.0f, kDopplerPitchMin},   // faster still
        {-5000.0f, kDopplerPitchMax},  // approaching fast
        {0.0f, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.velocity);
        C3dBufferParams b(context, &listener);
        ASSERT_EQ(b.SetVelocity(0, 0, c.velocity), S_OK);
        Place(b, 0, 0, 10);
        // Pitch is fixed point with 16 fraction bits, so 0.9 is stored as about 58982.
        EXPECT_NEAR(b.m_nDopplerPitch, c.pitch * 65536, 1.0);
        EXPECT_GT(b.m_nDopplerPitch, 0);
    }
    // The listener's Doppler factor scales the shift.
    ASSERT_EQ(listener.SetDopplerFactor(2.0f), S_OK);
    listener.CommitDeferred();
    listener.Recompute(TRUE);
    C3dBufferParams b(context, &listener);
    ASSERT_EQ(b.SetVelocity(0, 0, 34.2f), S_OK);
    Place(b, 0, 0, 10);
    // Factor 2 doubles the shift of 0.1, so the pitch is 1 - 0.2 = 0.8, about 52429 in fixed
    // point.
    EXPECT_NEAR(b.m_nDopplerPitch, 0.8 * 65536, 1.0);
}

TEST_F(Ds3dTest, GxGainWithListenerRolloffZero) {
    listener.CurrentGx().lSwitch = 1;
    listener.CurrentGx().lSectorLevel = -600;
    listener.CurrentGx().lSectorWidth = 60;
    ASSERT_EQ(listener.SetRolloffFactor(0.0f), S_OK);
    listener.Recompute(FALSE);
    struct Case {
        float x, z;
        LONG cone;
    } cases[] = {{0, 2, 0}, {0, 4, -1000}, {2, 0, 0}, {0, 0.5f, -3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.z);
        C3dBufferParams b(context, &listener);
        ASSERT_EQ(b.SetConeAngles(0, 1), S_OK);
        ASSERT_EQ(b.SetConeOutsideVolume(c.cone), S_OK);
        Place(b, c.x, 0, c.z);
        // Rolloff multiplier alone: -2000 log10(distance) beyond the minimum distance.
        const double d = std::sqrt(double(c.x) * c.x + double(c.z) * c.z);
        EXPECT_NEAR(b.m_fDistanceAttenuation, d > 1 ? -2000 * std::log10(d) : 0, 0.1);
        // Cone and sector levels are read back from the buffer, so this checks how the levels
        // combine, not the levels themselves. At 2 m ahead the sum is -602.06 - 600 = -1202.06,
        // the amplitude about 0.2506 and the gain about 0.02506.
        const double expected =
            std::min(1.0, std::pow(10.0, (double(b.m_fConeAttenuation) + b.m_fDistanceAttenuation +
                                          b.m_fSectorLevel) /
                                             2000.0)) *
            0.1;
        EXPECT_NEAR(b.m_fGain, expected, 1e-6);
        EXPECT_LE(b.m_fGain, 0.1f);
    }
    // Straight ahead lies inside the sector: its level applies in full.
    C3dBufferParams ahead(context, &listener);
    Place(ahead, 0, 0, 2);
    EXPECT_FLOAT_EQ(ahead.m_fSectorLevel, -600.0f);
}

TEST_F(Ds3dTest, NonFiniteApplicationValuesAreRefused) {
    C3dBufferParams b(context, &listener);
    Place(b, 1, 0, 1);
    const DS3DBUFFER before = b.Requested();
    EXPECT_EQ(b.SetPosition(kNaN, 0, 0), E_INVALIDARG);
    EXPECT_EQ(b.SetVelocity(0, kInf, 0), E_INVALIDARG);
    EXPECT_EQ(b.SetConeOrientation(0, 0, -kInf), E_INVALIDARG);
    EXPECT_EQ(b.SetMinDistance(kNaN), E_INVALIDARG);
    EXPECT_EQ(b.SetMaxDistance(kInf), E_INVALIDARG);
    EXPECT_EQ(b.SetMode(3), E_INVALIDARG);
    DS3DBUFFER record = before;
    // The other fields keep accepted values, so this one alone must get the whole record refused.
    record.vPosition.y = kNaN;
    EXPECT_EQ(b.SetAllParameters(&record), E_INVALIDARG);
    EXPECT_EQ(b.SetAllParameters(nullptr), E_INVALIDARG);
    // Comparing all bytes would reveal a setter that stored its value before refusing it.
    EXPECT_EQ(memcmp(&before, &b.Requested(), sizeof(before)), 0);
    listener.Recompute(FALSE);
    EXPECT_FALSE(b.Recompute(&listener)) << "nothing reached the record";
    EXPECT_NEAR(b.m_fAzimuth, 45.0f, 1e-3);

    const DS3DLISTENER lBefore = listener.Requested();
    EXPECT_EQ(listener.SetPosition(0, kNaN, 0), E_INVALIDARG);
    EXPECT_EQ(listener.SetVelocity(kInf, 0, 0), E_INVALIDARG);
    EXPECT_EQ(listener.SetOrientation(0, 0, 1, 0, kNaN, 0), E_INVALIDARG);
    EXPECT_EQ(listener.SetDistanceFactor(kNaN), E_INVALIDARG);
    EXPECT_EQ(listener.SetRolloffFactor(kInf), E_INVALIDARG);
    EXPECT_EQ(listener.SetDopplerFactor(kNaN), E_INVALIDARG);
    EXPECT_EQ(memcmp(&lBefore, &listener.Requested(), sizeof(lBefore)), 0);

    // The largest finite positions still give angles inside the tables' range.
    const float big = std::numeric_limits<float>::max();
    // Opposite extremes make each component of the difference twice the largest float, which
    // overflows to infinity in single precision; dividing infinities would then give NaN angles.
    ASSERT_EQ(listener.SetPosition(-big, -big, -big), S_OK);
    listener.Recompute(FALSE);
    C3dBufferParams far(context, &listener);
    Place(far, big, big, big);
    EXPECT_TRUE(std::isfinite(far.m_fAzimuth));
    EXPECT_LE(std::fabs(far.m_fAzimuth), 180.0f);
    EXPECT_LE(std::fabs(far.m_fElevation), 90.0f);
    EXPECT_TRUE(std::isfinite(far.m_fGain));
}

TEST_F(Ds3dTest, ListenerRotationAndBatch) {
    EXPECT_FLOAT_EQ(listener.Right()[0], 1.0f);
    listener.CurrentGx().lRotation = 90;
    // While the batch is open, CommitDeferred leaves Gx() unchanged; closing it delivers the
    // rotation without another commit. A turn of 90 degrees takes the front vector from +z to +x.
    listener.SetBatch(1);
    listener.CommitDeferred();
    EXPECT_EQ(listener.Gx().lRotation, 0) << "deferred";
    listener.SetBatch(0);
    EXPECT_EQ(listener.Gx().lRotation, 90);
    EXPECT_NEAR(listener.RotatedFront()[0], 1.0f, 1e-6);
    EXPECT_NEAR(listener.RotatedFront()[2], 0.0f, 1e-6);
    // The filter's default listener takes no GX values.
    C3dListenerParams fallback;
    fallback.Reset(context);
    EXPECT_FLOAT_EQ(fallback.Gx().fRolloffMultiplier, 1.0f);
    EXPECT_EQ(fallback.Gx().lSectorWidth, 0);
    EXPECT_EQ(listener.Id(), 7u);
}

}  // namespace
