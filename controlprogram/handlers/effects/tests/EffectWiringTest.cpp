// What the library puts into the factory and the default-settings pass.
#include <gtest/gtest.h>

#include <set>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/HandlerFactory.h"
#include "controlprogram/handlers/effects/EffectHandlers.h"

namespace effect_wiring_test {

// The writer registry is process-wide state, so the test empties it before registering and again
// at the end, and clears the creation table too. Without that, entries left by another test could
// hide a family that is no longer registered.
TEST(EffectWiringTest, DefaultWritersCoverEveryFamilyWithDefaultsButTheHardwareTone) {
    GetDefaultSettingWriters() = {};
    RegisterEffectHandlers();
    std::set<std::u16string> features;
    for (const auto& [feature, writer] : GetDefaultSettingWriters().byFeature) {
        EXPECT_TRUE(bool(writer));
        features.insert(feature);
    }
    const std::set<std::u16string> expected = {
        u"EQ",  u"Karaoke",     u"DolbyPLIIx",     u"DTSNeoPC", u"FlexBass",
        u"EM",  u"AEC",         u"BeamForming",    u"ENC",      u"NoiseReduction",
        u"Boost", u"AurelSmartVolume", u"AurelDynamicBass", u"AurelAudioBrilliant",
        u"AurelVoiceClarity"};
    // Each name is looked up on its own, so an additional family would not fail here. Only the two
    // hardware tone names below are ruled out.
    for (const std::u16string& feature : expected)
        EXPECT_EQ(features.count(feature), 1u) << std::string(feature.begin(), feature.end());
    EXPECT_EQ(features.count(u"HWEQ"), 0u);
    EXPECT_EQ(features.count(u"HardwareEQ"), 0u);
    // This writer has its own slot outside byFeature, so the loop above does not reach it.
    EXPECT_TRUE(bool(GetDefaultSettingWriters().micInKaraoke));
    GetHandlerCreationTable().Clear();
    GetDefaultSettingWriters() = {};
}

}  // namespace effect_wiring_test
