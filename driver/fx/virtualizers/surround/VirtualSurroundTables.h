// The generated tables of the virtual surround engines (VirtualSurroundTables.cpp, made by
// tools/headmodel): the headphone core's impulse-response spectra and the speaker core's
// head-related and crosstalk filters. Built for 48000 Hz and used at 44100 Hz too.
#pragma once

// Ten tables, for front left, front right, surround left, surround right and centre a
// left-ear then a right-ear table; each two partitions of 513 complex bins (real, imaginary):
// the spectrum of taps 0..511 zero-padded to 1024 points, then that of taps 512..1023.
constexpr int VS_HP_TABLES = 10;
constexpr int VS_HP_BINS = 513;
constexpr int VS_HP_TABLE_FLOATS = 2 * 2 * VS_HP_BINS;
extern const float g_VsHeadphoneSpectra[VS_HP_TABLES][VS_HP_TABLE_FLOATS];

// Speaker core: front ipsilateral, front contralateral, surround ipsilateral, surround
// contralateral; then the crosstalk canceller's direct and cross filters.
constexpr int VS_SPK_TAPS = 32;
extern const float g_VsSpeakerHrtf[4][VS_SPK_TAPS];
extern const float g_VsCrosstalk[2][VS_SPK_TAPS];
