/*
 * Supplies the constant tables that turn a band or preset index into a property, a control name or
 * a band value. Entries belong together by position alone, so a change of order in one table must
 * be made in its partners too. The header's extern declarations give these const arrays external
 * linkage, so the include is needed for other sources to link to them.
 */
#include "controlprogram/handlers/effects/EQTables.h"

namespace eq_tables {

// The names count from 1 but the index from 0: band 3 is EQ_Slider4 and, in the next table, Hz250.
const char16_t* const kBandProperties[kBandCount] = {
    u"EQ_Slider1", u"EQ_Slider2", u"EQ_Slider3", u"EQ_Slider4", u"EQ_Slider5",
    u"EQ_Slider6", u"EQ_Slider7", u"EQ_Slider8", u"EQ_Slider9", u"EQ_Slider10"};

const char16_t* const kBandSliders[kBandCount] = {u"Hz30", u"Hz60", u"Hz120", u"Hz250", u"Hz500",
                                                  u"Hz1K", u"Hz2K", u"Hz4K",  u"Hz8K",  u"Hz16K"};

const char16_t* const kPresetButtons[kPresetButtonCount] = {
    u"BtnDance", u"BtnRap",     u"BtnMetal",     u"BtnJazz", u"BtnSoftRock",
    u"BtnRock",  u"BtnLive",    u"BtnTreble",    u"BtnBass", u"BtnClassic",
    u"BtnVocal", u"BtnDefault", u"BtnUserDefine"};

const char16_t* const kLabels[kLabelCount] = {
    u"Text30", u"Text60",  u"Text120", u"Text250", u"Text500", u"Text1K",  u"Text2K",  u"Text4K",
    u"Text8K", u"Text16K", u"Text+20", u"Text-20", u"Text0",   u"TextDB1", u"TextDB2", u"TextDB3"};

// Rows follow kPresetButtons, columns the bands: row 9, column 1 is 7. There is no row for
// kUserDefined.
const float kPresetValues[kPresetCount][kBandCount] = {
    {5, 2, 0, -10, -5, 0, 6, 12, 11, 10},       // Dance
    {-13, -9, -4, 2, 8, 12, 2, -11, -2, 8},     // Rap
    {12, 7, -3, 4, 13, 8, 3, -3, 8, 12},        // Metal
    {-8, 6, 0, 8, -8, 10, -2, 13, 8, 1},        // Jazz
    {5, 5, 2, -2, -8, -12, -4, 0, 7, 9},        // Soft rock
    {6, 3, -8, -12, -4, 3, 8, 10, 10, 7},       // Rock
    {-6, 0, 4, 8, 9, 9, 5, 3, 2, 1},            // Live
    {-10, -11, -12, -6, 2, 8, 13, 13, 11, 14},  // Treble
    {11, 7, 3, 0, 0, -6, -10, -10, -2, -2},     // Bass
    {0, 7, -1, -7, -12, -8, 0, 10, 4, -5},      // Classic
    {-13, -8, 0, 6, 14, 4, -4, -7, -8, -10},    // Vocal
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},             // Default
};

}  // namespace eq_tables
