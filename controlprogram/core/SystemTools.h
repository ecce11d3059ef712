// The Windows tools that go with a sound device (volume mixer, media player, sound recorder,
// sound control panel), chosen by the running Windows' version code.
#pragma once

#include <windows.h>

// ntdll's true version numbers (the build's upper 16 bits cleared); 0 when ntdll or its
// "RtlGetNtVersionNumbers" is missing.
int GetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build);

// 0-3 the 95 family (4.0, 4.10, 4.10 second edition, 4.90), 4 NT 4 or older, 5 NT 5.0,
// 6 NT 5.1 and later 5.x, 7 NT 6.0 or an unknown 6.x, 9 NT 6.1, 10 Windows 8, 11 Windows 8.1,
// 12 Windows 10, 20 anything else. 8 is never given.
int GetWindowsVersionCode();

HINSTANCE LaunchMediaPlayer();
HINSTANCE LaunchVolumeMixer();
HINSTANCE LaunchSoundControlPanel();
HINSTANCE LaunchSoundRecorder();
