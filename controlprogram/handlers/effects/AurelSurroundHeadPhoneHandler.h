// The surround virtualiser panels for headphones and two speakers, and the speaker test they
// run: one button per virtual speaker, whose image is checked while its test sound plays.
#pragma once

#include <string>

#include <windows.h>

class CLayerWnd;
class CTestSoundPlayer;

// The test-sound player's channel of a speaker image: "ImgLF" 0, "ImgRF" 1, "ImgLB" 2, "ImgRB" 3,
// "ImgCenter" 4, "ImgWoofer" 5, "ImgLS" 6, "ImgRS" 7; any other name (or none) 0.
int SpeakerFromImageName(const WCHAR* name);
// The image name of a channel; empty outside 0 to 7.
std::u16string ImageNameFromSpeaker(int index);

// What every panel with a speaker test shows when the player starts or stops a channel's sound:
// "BtnSpeakerTest" checked while the player plays and the channel's image checked (started) or
// unchecked (stopped), both redrawn. Absent controls are skipped; a null player counts as idle.
void ShowSpeakerTestSoundStarted(CLayerWnd* panel, const CTestSoundPlayer* player, int channel);
void ShowSpeakerTestSoundStopped(CLayerWnd* panel, const CTestSoundPlayer* player, int channel);
