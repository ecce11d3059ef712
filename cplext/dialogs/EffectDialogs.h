// The settings dialog classes of the render, surround, voice, enhancer and equaliser effects,
// one per effect type of the catalogue's dialog column (template ids as there).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "cplext/EffectCatalog.h"
#include "cplext/dialogs/EffectDialog.h"
#include "cplext/dialogs/FxParamStore.h"

using effect_dialog::Command;
using effect_dialog::CommandKind;

// --- Environment, flex bass, speaker shifter -----------------------------------------------------
class CEnvironmentDlg : public CEffectDialogT<CEnvironmentDlg> {
public:
    // The id of the dialog's resource template. The class carries it itself, which is why the
    // runner can ignore the id it is given.
    enum { IDD = 107 };
    static constexpr GUID kFmtid = FMTID_FxEnvironment;
    // Lists, buttons and combos report a change with different notification codes, hence the kind
    // beside each id. OnCommand takes anything other than 204 for a radio and stores id - 205, so
    // a control added here also needs its own branch there.
    static constexpr std::array<Command, 4> kCommands{
        {{204, CommandKind::List}, {205, CommandKind::Button}, {206, CommandKind::Button}, {207, CommandKind::Button}}};
    // Zero goes with a dialog that has no OnSlider; the dialogs with trackbars name WM_HSCROLL or
    // WM_VSCROLL instead.
    static constexpr UINT kSliderMessage = 0;
    static const WCHAR* const kPresetNames[27];
    using CEffectDialogT::CEffectDialogT;
    void SetUpControls();
    LRESULT OnRefresh();
    void OnCommand(int id);
};

class CFlexBassDlg : public CEffectDialogT<CFlexBassDlg, true> {
public:
    enum { IDD = 108 };
    static constexpr GUID kFmtid = FMTID_FxFlexBass;
    static constexpr std::array<Command, 4> kCommands{
        {{212, CommandKind::Button}, {213, CommandKind::Button}, {214, CommandKind::Button}, {215, CommandKind::Button}}};
    // Horizontal trackbars report through WM_HSCROLL. The two here are 210 for the cut-off and 211
    // for the level.
    static constexpr UINT kSliderMessage = WM_HSCROLL;
    using CEffectDialogT::CEffectDialogT;
    void SetUpControls();
    LRESULT OnRefresh();
    void OnCommand(int id);
    void OnSlider(int id, LONG position);
    ULONG SpeakerMask() const { return m_speakerMask; }
};

class CSpeakerShifterDlg : public CEffectDialogT<CSpeakerShifterDlg> {
public:
    // Control ids are unique within one template only: 213 and 214 are check boxes in the flex
    // bass dialog but angle sliders in this one.
    enum { IDD = 109 };
    static constexpr GUID kFmtid = FMTID_FxSpeakerShifter;
    static constexpr std::array<Command, 1> kCommands{{{effect_dialog::kResetButton, CommandKind::Button}}};
    static constexpr UINT kSliderMessage = WM_HSCROLL;
    // Ties a trackbar to its stored value. The control ids do not follow the pids (pid 2 is
    // control 215, pid 3 is control 214), so the methods look the pair up here instead of
    // computing one from the other.
    struct Slider {
        int control;
        DWORD pid;
        // Signed, because angles run below zero; the reset writes it through WriteSigned so that
        // -135 keeps its sign.
        LONG defaultValue;
    };
    // The order carries meaning: OnCommand takes entries 0 to 6 as the angles and 7 to 14 as the
    // distances, while SetUpControls makes the same split by pid. A moved or inserted entry must
    // keep both in step.
    static const Slider kSliders[15];  // pids 1 to 15 in order
    using CEffectDialogT::CEffectDialogT;
    void SetUpControls();
    LRESULT OnRefresh();
    void OnCommand(int id);
    void OnSlider(int id, LONG position);
};

// --- Surround and Dolby ---------------------------------------------------------------------------
class CSurroundDlg : public CEffectDialogT<CSurroundDlg> {
public:
    enum { IDD = 110 };
    // The three surround dialogs name this same property set, so a given pid stands for the same
    // stored value in each of them when they are opened on the same FX object.
    static constexpr GUID kFmtid = FMTID_FxAurelSurround;
    static constexpr std::array<Command, 7> kCommands{
        {{201, CommandKind::Button}, {202, CommandKind::Button}, {229, CommandKind::Button}, {230, CommandKind::Button},
         {231, CommandKind::Button}, {232, CommandKind::Button}, {233, CommandKind::Button}}};
    static constexpr UINT kSliderMessage = WM_HSCROLL;
    using CEffectDialogT::CEffectDialogT;
    void SetUpControls();
    LRESULT OnRefresh();
    void OnCommand(int id);
    void OnSlider(int id, LONG position);
};

class CSurroundHeadphoneDlg : public CEffectDialogT<CSurroundHeadphoneDlg> {
public:
    enum { IDD = 111 };
    static constexpr GUID kFmtid = FMTID_FxAurelSurround;
    // These are the ids of CSurroundDlg without 229 and 230, and the same five that
    // CSurroundSpeakerDlg lists.
    static constexpr std::array<Command, 5> kCommands{{{201, CommandKind::Button}, {202, CommandKind::Button},
                                                       {231, CommandKind::Button}, {232, CommandKind::Button},
                                                       {233, CommandKind::Button}}};
    static constexpr UINT kSliderMessage = 0;
    using CEffectDialogT::CEffectDialogT;
    void SetUpControls();
    LRESULT OnRefresh();
    void OnCommand(int id);
};

class CSurroundSpeakerDlg : public CEffectDialogT<CSurroundSpeakerDlg> {
public:
    enum { IDD = 123 };
    static constexpr GUID kFmtid = FMTID_FxAurelSurround;
    static constexpr std::array<Command, 5> kCommands{{{201, CommandKind::Button}, {202, CommandKind::Button},
                                                       {231, CommandKind::Button}, {232, CommandKind::Button},
                                                       {233, CommandKind::Button}}};
    // The speaker form lists the same commands as the headphone form but also takes slider moves,
    // so it has an OnSlider where the other has none.
    static constexpr UINT kSliderMessage = WM_HSCROLL;
    using CEffectDialogT::CEffectDialogT;
    void SetUpControls();
    LRESULT OnRefresh();
    void OnCommand(int id);
    void OnSlider(int id, LONG position);
};

class CDolbySurroundDlg : public CEffectDialogT<CDolbySurroundDlg> {
public:
    enum { IDD = 119 };
    static constexpr GUID kFmtid = FMTID_FxDolbySurround;
    static constexpr std::array<Command, 7> kCommands{
        {{262, CommandKind::Button}, {263, CommandKind::Button}, {264, CommandKind::Button}, {265, CommandKind::Button},
         {266, CommandKind::Button}, {267, CommandKind::Button}, {268, CommandKind::Button}}};
    static constexpr UINT kSliderMessage = 0;
    using CEffectDialogT::CEffectDialogT;
    void SetUpControls();
    LRESULT OnRefresh();
    void OnCommand(int id);

private:
    void ApplyMode(bool surround);
};

class CDolbyProLogicDlg : public CEffectDialogT<CDolbyProLogicDlg> {
public:
    enum { IDD = 120 };
    static constexpr GUID kFmtid = FMTID_FxDolbyProLogicIIx;
    // The one table in this header with a combo box, 392, beside its three buttons.
    static constexpr std::array<Command, 4> kCommands{
        {{268, CommandKind::Button}, {269, CommandKind::Button}, {276, CommandKind::Button}, {392, CommandKind::Combo}}};
    static constexpr UINT kSliderMessage = WM_HSCROLL;
    using CEffectDialogT::CEffectDialogT;
    void SetUpControls();
    LRESULT OnRefresh();
    void OnCommand(int id);
    void OnSlider(int id, LONG position);

private:
    void ApplyMode(bool on);
};

// --- Voice and karaoke -----------------------------------------------------------------------------
// One slider: its control, range, key and the position shown when nothing is read.
template <class T>
class COneSliderDlgT : public CEffectDialogT<T> {
public:
    // There are no buttons to handle, so no OnCommand is declared. T supplies the rest as
    // constants: kFmtid, kSlider, kMin, kMax, kUnread, kPid and kLow8Bits. A new one-slider dialog
    // therefore needs no code of its own.
    static constexpr std::array<Command, 0> kCommands{};
    static constexpr UINT kSliderMessage = WM_HSCROLL;
    using CEffectDialogT<T>::CEffectDialogT;
    // The base depends on T, so its members are not found by plain name lookup; the this-> here
    // and in the methods below is required for the template to compile.
    void SetUpControls() { this->SetRange(T::kSlider, T::kMin, T::kMax); }
    LRESULT OnRefresh() {
        DWORD v = 0;
        // Starting from kUnread means a failed read still puts the slider at a defined place
        // instead of leaving it where it was.
        LONG position = T::kUnread;
        // With kLow8Bits the upper 24 bits are dropped, so a stored 0x0164 shows as 100. Without
        // it the whole value is taken as signed, so 0xFFFFFFFC shows as -4.
        if (this->Read(T::kPid, &v))
            position = T::kLow8Bits ? LONG(v & 0xFF) : LONG(v);
        this->SetPos(T::kSlider, position);
        return 1;
    }
    // The reverse of OnRefresh, with the same masking, so a value written here reads back to the
    // same position. A position of -4 is stored as 0xFFFFFFFC; messages from another control are
    // ignored.
    void OnSlider(int id, LONG position) {
        if (id == T::kSlider)
            this->Write(T::kPid, T::kLow8Bits ? DWORD(position) & 0xFF : DWORD(position));
    }
};

// Shares its property set with CKeyShiftingDlg. The two stay independent through their pids, 1
// here and 3 there.
class CVocalFadingDlg : public COneSliderDlgT<CVocalFadingDlg> {
public:
    enum { IDD = 113 };
    static constexpr GUID kFmtid = FMTID_FxKaraokeVoice;
    static constexpr int kSlider = 240;
    // An unreadable value shows the middle of the range here, whereas CKaraokeDlg with the same
    // range shows 0.
    static constexpr LONG kMin = 0, kMax = 100, kUnread = 50;
    static constexpr DWORD kPid = 1;
    static constexpr bool kLow8Bits = false;
    using COneSliderDlgT::COneSliderDlgT;
};
class CKeyShiftingDlg : public COneSliderDlgT<CKeyShiftingDlg> {
public:
    enum { IDD = 112 };
    static constexpr GUID kFmtid = FMTID_FxKaraokeVoice;
    static constexpr int kSlider = 239;
    static constexpr LONG kMin = -4, kMax = 4, kUnread = 0;
    static constexpr DWORD kPid = 3;
    // Must stay false while the range reaches below zero: cut to eight bits, -1 would come back as
    // 255, which lies outside -4 to 4.
    static constexpr bool kLow8Bits = false;
    using COneSliderDlgT::COneSliderDlgT;
};
class CMicEchoDlg : public COneSliderDlgT<CMicEchoDlg> {
public:
    enum { IDD = 114 };
    // The same property set as CMagicVoiceDlg, so a pid chosen for one dialog must be checked
    // against the other.
    static constexpr GUID kFmtid = FMTID_FxMicrophoneVoice;
    static constexpr int kSlider = 241;
    static constexpr LONG kMin = -12, kMax = 12, kUnread = 0;
    static constexpr DWORD kPid = 1;
    static constexpr bool kLow8Bits = false;
    using COneSliderDlgT::COneSliderDlgT;
};
class CKaraokeDlg : public COneSliderDlgT<CKaraokeDlg> {
public:
    enum { IDD = 131 };
    static constexpr GUID kFmtid = FMTID_FxKaraoke;
    static constexpr int kSlider = 391;
    static constexpr LONG kMin = 0, kMax = 100, kUnread = 0;
    static constexpr DWORD kPid = 1;
    // The range of 0 to 100 fits in an unsigned byte, so the mask loses nothing that the slider
    // can produce, and upper bits in the stored value do not disturb the position.
    static constexpr bool kLow8Bits = true;
    using COneSliderDlgT::COneSliderDlgT;
};

class CMagicVoiceDlg : public CEffectDialogT<CMagicVoiceDlg> {
public:
    enum { IDD = 115 };
    static constexpr GUID kFmtid = FMTID_FxMicrophoneVoice;
    static constexpr std::array<Command, 4> kCommands{
        {{242, CommandKind::Button}, {243, CommandKind::Button}, {244, CommandKind::Button}, {245, CommandKind::Button}}};
    // The dialog works through its four buttons alone and declares no OnSlider.
    static constexpr UINT kSliderMessage = 0;
    using CEffectDialogT::CEffectDialogT;
    LRESULT OnRefresh();
    void OnCommand(int id);
};

// --- Enhancers -------------------------------------------------------------------------------------
class CAudioBrilliantDlg : public CEffectDialogT<CAudioBrilliantDlg> {
public:
    enum { IDD = 126 };
    // The four enhancer dialogs use this one property set, so their pids share a single number
    // space; a pid reused in another of them would change that dialog's value too.
    static constexpr GUID kFmtid = FMTID_FxAurelEnhancers;
    static constexpr std::array<Command, 0> kCommands{};
    static constexpr UINT kSliderMessage = WM_HSCROLL;
    using CEffectDialogT::CEffectDialogT;
    void SetUpControls();
    LRESULT OnRefresh();
    void OnSlider(int id, LONG position);
};

class CVoiceClarityDlg : public CEffectDialogT<CVoiceClarityDlg> {
public:
    enum { IDD = 127 };
    static constexpr GUID kFmtid = FMTID_FxAurelEnhancers;
    static constexpr std::array<Command, 0> kCommands{};
    static constexpr UINT kSliderMessage = WM_HSCROLL;
    using CEffectDialogT::CEffectDialogT;
    void SetUpControls();
    LRESULT OnRefresh();
    void OnSlider(int id, LONG position);
};

class CDynamicBassDlg : public CEffectDialogT<CDynamicBassDlg> {
public:
    enum { IDD = 128 };
    static constexpr GUID kFmtid = FMTID_FxAurelEnhancers;
    static constexpr std::array<Command, 0> kCommands{};
    static constexpr UINT kSliderMessage = WM_HSCROLL;
    using CEffectDialogT::CEffectDialogT;
    void SetUpControls();
    LRESULT OnRefresh();
    void OnSlider(int id, LONG position);
};

class CSmartVolumeDlg : public CEffectDialogT<CSmartVolumeDlg> {
public:
    enum { IDD = 129 };
    static constexpr GUID kFmtid = FMTID_FxAurelEnhancers;
    // The one enhancer dialog with buttons as well as sliders, hence the OnCommand that the other
    // three lack.
    static constexpr std::array<Command, 2> kCommands{{{374, CommandKind::Button}, {375, CommandKind::Button}}};
    static constexpr UINT kSliderMessage = WM_HSCROLL;
    using CEffectDialogT::CEffectDialogT;
    void SetUpControls();
    LRESULT OnRefresh();
    void OnCommand(int id);
    void OnSlider(int id, LONG position);
};

// --- Equalisers ------------------------------------------------------------------------------------
class CEqualizerDlg : public CEffectDialogT<CEqualizerDlg> {
public:
    enum { IDD = 106 };
    static constexpr GUID kFmtid = FMTID_FxEqualizer;
    static constexpr std::array<Command, 1> kCommands{{{effect_dialog::kResetButton, CommandKind::Button}}};
    // A vertical trackbar has its minimum at the top. The dialog therefore works with position =
    // -gain, which puts a boost above the centre and a cut below it.
    static constexpr UINT kSliderMessage = WM_VSCROLL;
    static constexpr bool kLineMovesWrite = true;
    using CEffectDialogT::CEffectDialogT;
    void SetUpControls();
    LRESULT OnRefresh();
    void OnCommand(int id);  // the reset button
    void OnSlider(int id, LONG position);
};

// --- DTS Ultra PC II ---------------------------------------------------------------------------------
// The three presentations of the DTS parameters' visible group, chosen by the endpoint's form
// factor. Every value goes through the dialog's parameter store (no lock), which lives while the
// FX store does; each change is written at once, and only the output radios redraw the dialog.
enum class DtsVariant { Headphones, Speakers, Spdif };

// T is the variant itself and supplies IDD, kVariant and kCommands, while the behaviour is written
// once in this template. The member functions are only declared here; the extern template lines
// below go with that.
template <class T>
class CDtsUltraPcDlgT : public CEffectDialogT<T> {
public:
    static constexpr GUID kFmtid = FMTID_FxDtsUltraPc2;
    static constexpr UINT kSliderMessage = WM_HSCROLL;
    CDtsUltraPcDlgT(IUnknown* fxObject, HWND* openDialogSlot, ULONG speakerMask)
        : CEffectDialogT<T>(fxObject, openDialogSlot, speakerMask) {
        // Without an FX store there is nothing to wrap and the pointer stays null. The nothrow
        // allocation can leave it null as well, so a dialog with an FX store may still have no
        // parameter store.
        if (this->m_store)
            m_paramStore.reset(new (std::nothrow) CFxParamStore(this->m_store, nullptr));
    }
    // C++ runs this body, then destroys the members, then the base part. The parameter store,
    // built on the base's m_store pointer, is thus gone before the base destructor starts; moving
    // the ownership into the base would lose that order.
    ~CDtsUltraPcDlgT() override { m_paramStore.reset(); }  // before the base releases the FX store

    void SetUpControls();
    LRESULT OnRefresh();
    void OnCommand(int id);
    void OnSlider(int id, LONG position);
    // The pointer is borrowed and dies with the dialog. It is null when there was no FX store or
    // the allocation failed, so callers have to test it.
    CFxParamStore* ParamStore() const { return m_paramStore.get(); }

private:
    std::unique_ptr<CFxParamStore> m_paramStore;
};

class CDtsUltraPcHeadphoneDlg : public CDtsUltraPcDlgT<CDtsUltraPcHeadphoneDlg> {
public:
    enum { IDD = 125 };
    static constexpr DtsVariant kVariant = DtsVariant::Headphones;
    // 356, 359 and 363 occur in all three variants. 366 is found only in this one, and 361 is the
    // id that the other two have and this one lacks.
    static constexpr std::array<Command, 5> kCommands{{{356, CommandKind::Button},
                                                       {359, CommandKind::Button},
                                                       {363, CommandKind::Button},
                                                       {366, CommandKind::Button},
                                                       {367, CommandKind::Button}}};
    using CDtsUltraPcDlgT::CDtsUltraPcDlgT;
};

class CDtsUltraPcSpeakerDlg : public CDtsUltraPcDlgT<CDtsUltraPcSpeakerDlg> {
public:
    enum { IDD = 124 };
    static constexpr DtsVariant kVariant = DtsVariant::Speakers;
    // The smallest of the three tables: the common 356, 359 and 363, and 361, which the S/PDIF
    // variant lists too.
    static constexpr std::array<Command, 4> kCommands{
        {{356, CommandKind::Button}, {359, CommandKind::Button}, {361, CommandKind::Button}, {363, CommandKind::Button}}};
    using CDtsUltraPcDlgT::CDtsUltraPcDlgT;
};

class CDtsUltraPcSpdifDlg : public CDtsUltraPcDlgT<CDtsUltraPcSpdifDlg> {
public:
    enum { IDD = 130 };
    static constexpr DtsVariant kVariant = DtsVariant::Spdif;
    // The speaker variant's four ids, then 367, which the headphone variant also has, and 253 and
    // 254, which appear in this variant alone.
    static constexpr std::array<Command, 7> kCommands{
        {{356, CommandKind::Button}, {359, CommandKind::Button}, {361, CommandKind::Button}, {363, CommandKind::Button},
         {367, CommandKind::Button}, {253, CommandKind::Button}, {254, CommandKind::Button}}};
    using CDtsUltraPcDlgT::CDtsUltraPcDlgT;
};

// These lines stop each including file from instantiating the template itself. One source file has
// to hold the matching explicit instantiations, and a further variant needs a line in both places
// or its methods will not link.
extern template class CDtsUltraPcDlgT<CDtsUltraPcHeadphoneDlg>;
extern template class CDtsUltraPcDlgT<CDtsUltraPcSpeakerDlg>;
extern template class CDtsUltraPcDlgT<CDtsUltraPcSpdifDlg>;

// One filter of the ten-band equaliser's records, 16 bytes little-endian.
struct EqFilterRecord {
    // Any non-zero value shows as switched on; the dialog stores the check box state, 0 or 1.
    uint32_t enable;
    uint32_t frequency;
    // Signed, in whole slider steps from -12 to 12. On display only the low 16 bits are used, read
    // as a signed number.
    int32_t gain;
    // The dialog writes values from QPresetTable and later finds the slider position by comparing
    // for equality.
    float q;
};
// Records are copied to and from the stored blob with memcpy, so a new field or any padding would
// shift the later bands and change the blob size that the readers insist on.
static_assert(sizeof(EqFilterRecord) == 16);

// The index is the position of the Q trackbar, 0 to 5. Changing the number of entries means
// changing that range, the clamp in OnHScroll and the search in OnRefresh together.
inline constexpr float QPresetTable[6] = {1.4f, 1.9f, 2.1f, 2.9f, 4.3f, 5.8f};

class CTenBandEqualizerDlg : public CEffectDialogT<CTenBandEqualizerDlg> {
public:
    enum { IDD = 122 };
    static constexpr GUID kFmtid = FMTID_FxEqualizer;
    // Left empty because this class overrides ProcessWindowMessage and sorts out its own messages.
    static constexpr std::array<Command, 0> kCommands{};
    static constexpr UINT kSliderMessage = WM_HSCROLL;
    // Pids 12 and 13 hold one record each and 14 holds ten. They lie beside the values of
    // CEqualizerDlg, pids 1 to 10 of the same property set, and the two radio choices in 15 and
    // 16.
    static constexpr DWORD kLowPid = 12, kHighPid = 13, kBandsPid = 14;
    // These texts must stay plain digits: OnInitDialog puts them in the edits and reads them back
    // with GetDlgItemInt. They repeat the numbers of kLabelFrequency in the source file, so both
    // tables change together.
    static constexpr const WCHAR* kBandLabels[10] = {u"30",   u"60",   u"120",  u"250",  u"500",
                                                     u"1000", u"2000", u"4000", u"8000", u"16000"};
    CTenBandEqualizerDlg(IUnknown* fxObject, HWND* openDialogSlot, ULONG speakerMask)
        : CEffectDialogT(fxObject, openDialogSlot, speakerMask) {}

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;
    LRESULT OnInitDialog();
    LRESULT OnRefresh();

    DWORD LowFrequency() const { return m_lowFrequency; }
    DWORD HighFrequency() const { return m_highFrequency; }
    DWORD QIndex() const { return m_qIndex; }
    // Bands count from 1 here, so band 3 reads m_bandFrequency[2]; any number outside 1 to 10
    // gives 0 instead of reading past the array.
    DWORD BandFrequency(int band) const { return band >= 1 && band <= 10 ? m_bandFrequency[band - 1] : 0; }

private:
    void OnReset();
    void OnFilterCheck(int id);
    void OnFrequencyChange(int id);
    void OnRadio(int id);
    void OnHScroll(WORD code, SHORT position, HWND control);
    // Reads the record of `pid` (16 bytes for 12 and 13, 160 for 14), lets `change` edit it and
    // stores it. A missing or malformed record is made from defaults first.
    template <class Change>
    void UpdateRecord(DWORD pid, Change change);
    // Unlike in BandFrequency, the band counts from 0 here, and it is ignored for the low and high
    // filters.
    EqFilterRecord DefaultRecord(DWORD pid, int band) const;

    // This and the next field stay 0 until a record is read or a frequency is typed, so 0 means
    // not yet known.
    DWORD m_lowFrequency = 0;
    DWORD m_highFrequency = 0;
    // Taken from the first band's record on a refresh, since the ten bands share one Q.
    DWORD m_qIndex = 0;
    DWORD m_bandFrequency[10] = {};
    // Setting an edit's text sends EN_CHANGE before the call returns, so raising the flag around
    // the call is enough for OnFrequencyChange to tell the dialog's writes from the user's typing.
    bool m_settingFrequency = false;  // the dialog's own writes into the frequency edits
};
