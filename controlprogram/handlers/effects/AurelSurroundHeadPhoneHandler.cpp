#include "controlprogram/handlers/effects/AurelSurroundHeadPhoneHandler.h"

#include <string_view>

#include "controlprogram/core/BaseHandler.h"
#include "controlprogram/core/TestSoundPlayer.h"
#include "controlprogram/skin/SkinButton.h"
#include "controlprogram/skin/SkinCtrl.h"

namespace aurel_surround_headphone_handler {

const char16_t* const kSpeakerImages[CTestSoundPlayer::kChannelCount] = {
    u"ImgLF", u"ImgRF", u"ImgLB", u"ImgRB", u"ImgCenter", u"ImgWoofer", u"ImgLS", u"ImgRS"};

void ShowSpeakerTestSound(CLayerWnd* panel, const CTestSoundPlayer* player, int channel,
                          int check) {
    if (!panel)
        return;
    if (auto* test =
            dynamic_cast<IxSkinButton*>(CBaseHandler::FindControlIn(panel, u"BtnSpeakerTest")))
        test->SetCheck(player && player->IsPlaying() ? 1 : 0, 1);
    const std::u16string image = ImageNameFromSpeaker(channel);
    if (image.empty())
        return;
    if (auto* button =
            dynamic_cast<IxSkinButton*>(CBaseHandler::FindControlIn(panel, image.c_str())))
        button->SetCheck(check, 1);
}

}  // namespace aurel_surround_headphone_handler

using namespace aurel_surround_headphone_handler;

int SpeakerFromImageName(const WCHAR* name) {
    if (!name)
        return 0;
    const std::u16string_view wanted(name);
    for (int i = 0; i < CTestSoundPlayer::kChannelCount; ++i) {
        if (wanted == kSpeakerImages[i])
            return i;
    }
    return 0;
}

std::u16string ImageNameFromSpeaker(int index) {
    if (index < 0 || index >= CTestSoundPlayer::kChannelCount)
        return {};
    return kSpeakerImages[index];
}

void ShowSpeakerTestSoundStarted(CLayerWnd* panel, const CTestSoundPlayer* player, int channel) {
    ShowSpeakerTestSound(panel, player, channel, 1);
}

void ShowSpeakerTestSoundStopped(CLayerWnd* panel, const CTestSoundPlayer* player, int channel) {
    ShowSpeakerTestSound(panel, player, channel, 0);
}
