// The surround headphone panels from their fixtures on scripted devices, and the speaker test
// they share with the speaker setting panels.
#include <gtest/gtest.h>

#include "controlprogram/core/TestSoundPlayer.h"
#include "controlprogram/handlers/effects/AurelSurroundHeadPhoneHandler.h"
#include "controlprogram/handlers/effects/tests/support/EffectPanelFixture.h"
#include "controlprogram/skin/SkinButton.h"

using namespace effect_test;

namespace aurel_surround_headphone_handler_test {

class AurelSurroundHeadPhoneTest : public EffectPanelTest {
protected:
    // The fixture's layout alone, without the handler of its canvas.
    void WithLayout(const std::string& fixture, const std::function<void(CxSkinDialog*)>& body) {
        InstallFixture(fixture);
        RunAsProgram([&] {
            CVistaroApp app;
            app.InitFolders();
            app.CreateSettings();
            SetSkinHost(app.GetSkinHost());
            auto* link = static_cast<CDriverInstance*>(CDriverInstance::GetInstance());
            CxSkinDialog* dialog = handler_test::OpenSkinnedDialog(nullptr, 620, 340);
            CQvlController* controller = CQvlController::Create();
            std::u16string path = app.m_strSkinFolder;
            path.append(fixture.begin(), fixture.end());
            EXPECT_TRUE(controller->LoadInto(path, dialog, nullptr));
            body(dialog);
            handler_test::CloseSkinnedDialog(dialog);
            controller->Release();
            ReleaseDriverInstance(link);
            GetHandlerCreationTable().Clear();
            SetSkinHost(nullptr);
        });
    }
    static int Checked(CxSkinDialog* d, const char16_t* name) {
        auto* b = dynamic_cast<IxSkinButton*>(FindIn(d, name));
        return b ? b->GetCheck() : -1;
    }
};

TEST(SpeakerImageNameTest, ImagesAndChannelsMapBothWaysAndEverythingElseFallsBack) {
    const char16_t* images[] = {u"ImgLF",     u"ImgRF",     u"ImgLB", u"ImgRB",
                                u"ImgCenter", u"ImgWoofer", u"ImgLS", u"ImgRS"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(SpeakerFromImageName(images[i]), i);
        EXPECT_EQ(ImageNameFromSpeaker(i), images[i]);
    }
    for (const char16_t* other : {u"", u"imglf", u"ImgLF ", u"BtnSpeakerTest", u"ImgRS2"})
        EXPECT_EQ(SpeakerFromImageName(other), 0) << Narrow(other);
    EXPECT_EQ(SpeakerFromImageName(nullptr), 0);
    for (int outside : {-1, 8, 9, 1 << 30, int(0x80000000u)})
        EXPECT_TRUE(ImageNameFromSpeaker(outside).empty()) << outside;
}

TEST_F(AurelSurroundHeadPhoneTest, SoundNotificationsFollowThePlayerAndTheChannelsImage) {
    WithLayout("HeadPhoneAurelSurroundHeadPhone.qvl", [&](CxSkinDialog* d) {
        auto* panel = FindIn(d, u"HeadPhoneAurelSurroundHeadPhone");
        ASSERT_NE(panel, nullptr);
        CTestSoundPlayer player;
        player.SetPlaying(1);
        ShowSpeakerTestSoundStarted(panel, &player, 4);
        EXPECT_EQ(Checked(d, u"BtnSpeakerTest"), 1);
        EXPECT_EQ(Checked(d, u"ImgCenter"), 1);
        EXPECT_EQ(Checked(d, u"ImgLF"), 0);
        // A channel without an image changes only the test button.
        player.SetPlaying(0);
        ShowSpeakerTestSoundStarted(panel, &player, 8);
        EXPECT_EQ(Checked(d, u"BtnSpeakerTest"), 0);
        EXPECT_EQ(Checked(d, u"ImgCenter"), 1);
        ShowSpeakerTestSoundStopped(panel, &player, 4);
        EXPECT_EQ(Checked(d, u"ImgCenter"), 0);
        // No player counts as idle; no panel does nothing.
        ShowSpeakerTestSoundStarted(panel, nullptr, 5);
        EXPECT_EQ(Checked(d, u"BtnSpeakerTest"), 0);
        EXPECT_EQ(Checked(d, u"ImgWoofer"), 1);
        ShowSpeakerTestSoundStarted(nullptr, &player, 5);
    });
}

}  // namespace aurel_surround_headphone_handler_test
