// The Enhancements page's dialog runner: the catalogue's dialog class by name, built on the FX
// object, run modally and destroyed when the run ends.
#include <cstring>
#include <new>

#include "cplext/dialogs/EffectDialogs.h"

namespace effect_dialog_runner {

// Instantiated once per dialog class, this gives classes with no common factory one plain function
// signature, so kDialogs can hold them as pointers. T must offer the three-argument constructor
// used here and a DoModal that takes the parent window.
template <class T>
void Run(IUnknown* fxObject, HWND* openDialogWindow, ULONG speakerMask, HWND parent) {
    // The nothrow form turns a failed allocation into null, so the run ends quietly with no dialog
    // instead of an exception.
    T* dialog = new (std::nothrow) T(fxObject, openDialogWindow, speakerMask);
    if (!dialog)
        return;
    // DoModal returns after the dialog has ended, so the object outlives its window and can be
    // deleted right after.
    dialog->DoModal(parent);
    delete dialog;
}

struct Entry {
    const char* name;
    void (*run)(IUnknown*, HWND*, ULONG, HWND);
};
// A new dialog class needs a row here. The name must equal the caller's string exactly, case
// included.
constexpr Entry kDialogs[] = {
    {"CEqualizerDlg", Run<CEqualizerDlg>},
    {"CEnvironmentDlg", Run<CEnvironmentDlg>},
    {"CFlexBassDlg", Run<CFlexBassDlg>},
    {"CSpeakerShifterDlg", Run<CSpeakerShifterDlg>},
    {"CSurroundDlg", Run<CSurroundDlg>},
    {"CSurroundHeadphoneDlg", Run<CSurroundHeadphoneDlg>},
    {"CSurroundSpeakerDlg", Run<CSurroundSpeakerDlg>},
    {"CDolbySurroundDlg", Run<CDolbySurroundDlg>},
    {"CDolbyProLogicDlg", Run<CDolbyProLogicDlg>},
    {"CKeyShiftingDlg", Run<CKeyShiftingDlg>},
    {"CVocalFadingDlg", Run<CVocalFadingDlg>},
    {"CMicEchoDlg", Run<CMicEchoDlg>},
    {"CMagicVoiceDlg", Run<CMagicVoiceDlg>},
    {"CKaraokeDlg", Run<CKaraokeDlg>},
    {"CTenBandEqualizerDlg", Run<CTenBandEqualizerDlg>},
    {"CAudioBrilliantDlg", Run<CAudioBrilliantDlg>},
    {"CVoiceClarityDlg", Run<CVoiceClarityDlg>},
    {"CDynamicBassDlg", Run<CDynamicBassDlg>},
    {"CSmartVolumeDlg", Run<CSmartVolumeDlg>},
    {"CDtsUltraPcHeadphoneDlg", Run<CDtsUltraPcHeadphoneDlg>},
    {"CDtsUltraPcSpeakerDlg", Run<CDtsUltraPcSpeakerDlg>},
    {"CDtsUltraPcSpdifDlg", Run<CDtsUltraPcSpdifDlg>},
};

}  // namespace effect_dialog_runner

void RunEffectDialog(const char* dialogClass, UINT dialogId, IUnknown* fxObject, HWND* openDialogWindow,
                     ULONG speakerMask, HWND parent) {
    (void)dialogId;  // each class knows its template
    if (!dialogClass)
        return;
    // The first matching row runs and ends the search; an unknown name falls through and nothing
    // opens.
    for (const effect_dialog_runner::Entry& e : effect_dialog_runner::kDialogs)
        if (std::strcmp(e.name, dialogClass) == 0) {
            e.run(fxObject, openDialogWindow, speakerMask, parent);
            return;
        }
}
