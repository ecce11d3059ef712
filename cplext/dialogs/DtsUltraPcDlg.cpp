// The DTS Ultra PC II dialogs: check boxes for the switches, trackbars for the levels (tenths
// for the 0-to-1 levels, whole numbers for the others), and on S/PDIF the output radios that
// route check box 361 to the speaker or the headphone switch.
#include "cplext/dialogs/EffectDialogs.h"

namespace dts_ultra_pc_dlg {

// The trackbar of a level shown in tenths: position = value x 10, truncated, in single precision.
constexpr bool IsTenths(int id) {
    // OnSlider divides the same three ids by 10; both lists must agree, or a saved level would
    // come back ten times off.
    return id == 357 || id == 364 || id == 365;
}
// A tenths level of 0.75 gives 7.5 and so position 7; a whole-number level of 2.9 gives 2. Only
// the thumb loses the fraction, the stored value is untouched.
inline LONG PositionOf(int id, float value) {
    return IsTenths(id) ? LONG(value * 10.0f) : LONG(value);
}
// The amount on trackbar 362 is an unsigned integer, so the id makes no difference; 0xFFFFFFFF
// turns into -1.
inline LONG PositionOf(int, ULONG value) {
    return LONG(value);
}

}  // namespace dts_ultra_pc_dlg

// Ranges must be set before the first refresh: a trackbar holds a new position within its current
// range, so a level loaded earlier could be cut to the old limits. The bounds go through
// PositionOf like the values, so 0 to 1 becomes 0 to 10 for a tenths level.
template <class T>
void CDtsUltraPcDlgT<T>::SetUpControls() {
    using dts_ultra_pc_dlg::PositionOf;
    CFxParamStore* s = m_paramStore.get();
    if (!s)
        return;
    float low = 0, high = 0;
    s->GetMainLevelRange(nullptr, &low, &high);
    this->SetRange(357, PositionOf(357, low), PositionOf(357, high));
    s->GetSecondLevelRange(nullptr, &low, &high);
    this->SetRange(358, PositionOf(358, low), PositionOf(358, high));
    s->GetFeature1AmountRange(nullptr, &low, &high);
    this->SetRange(360, PositionOf(360, low), PositionOf(360, high));
    if constexpr (T::kVariant != DtsVariant::Headphones) {
        ULONG from = 0, to = 0;
        s->GetFeature2AmountRange(nullptr, &from, &to);
        this->SetRange(362, PositionOf(362, from), PositionOf(362, to));
    }
    s->GetFeature3LevelARange(nullptr, &low, &high);
    this->SetRange(364, PositionOf(364, low), PositionOf(364, high));
    s->GetFeature3LevelBRange(nullptr, &low, &high);
    this->SetRange(365, PositionOf(365, low), PositionOf(365, high));
    s->SetDialogOpened(1);
}

// Loads the controls without writing back, since setting a check or a thumb position by message
// raises no click or scroll notification.
template <class T>
LRESULT CDtsUltraPcDlgT<T>::OnRefresh() {
    using dts_ultra_pc_dlg::PositionOf;
    CFxParamStore* s = m_paramStore.get();
    if (!s)
        return 1;
    // A value that cannot be read comes back as its default, which is what the control shows.
    auto box = [&](int id, HRESULT (CFxParamStore::*get)(ULONG*)) {
        ULONG v = 0;
        (s->*get)(&v);
        this->Check(id, v != 0);
    };
    auto level = [&](int id, HRESULT (CFxParamStore::*get)(float*)) {
        float v = 0;
        (s->*get)(&v);
        this->SetPos(id, PositionOf(id, v));
    };
    auto amount = [&](int id) {
        ULONG v = 0;
        s->GetFeature2Amount(&v);
        this->SetPos(id, PositionOf(id, v));
    };
    box(356, &CFxParamStore::GetMainSwitch);
    level(357, &CFxParamStore::GetMainLevel);
    level(358, &CFxParamStore::GetSecondLevel);
    box(359, &CFxParamStore::GetFeature1Switch);
    level(360, &CFxParamStore::GetFeature1Amount);
    if constexpr (T::kVariant == DtsVariant::Headphones) {
        box(366, &CFxParamStore::GetFeature2HeadphoneSwitch);
        box(367, &CFxParamStore::GetHeadphoneOnlySwitch);
    } else if constexpr (T::kVariant == DtsVariant::Speakers) {
        box(361, &CFxParamStore::GetFeature2SpeakerSwitch);
        amount(362);
    } else {
        amount(362);
        box(367, &CFxParamStore::GetHeadphoneOnlySwitch);
        ULONG headphones = 0;  // unreadable: speakers
        s->GetHeadphoneOutput(&headphones);
        if (headphones != 0) {
            box(361, &CFxParamStore::GetFeature2HeadphoneSwitch);
            this->Radio(253, 254, 253);
        } else {
            box(361, &CFxParamStore::GetFeature2SpeakerSwitch);
            this->Radio(253, 254, 254);
        }
        // With headphones chosen, 362 and 379 are greyed and 367 is enabled; with speakers it is
        // the reverse.
        this->EnableControls({362, 379}, headphones == 0);
        this->EnableControls({367}, headphones != 0);
    }
    box(363, &CFxParamStore::GetFeature3Switch);
    level(364, &CFxParamStore::GetFeature3LevelA);
    level(365, &CFxParamStore::GetFeature3LevelB);
    return 1;
}

template <class T>
void CDtsUltraPcDlgT<T>::OnCommand(int id) {
    CFxParamStore* s = m_paramStore.get();
    if (!s)
        return;
    // Checked 1, unchecked 0; an indeterminate box (2) is refused by the setter. The setters'
    // results are not examined: a refused value leaves the stored one.
    const ULONG state = ULONG(::IsDlgButtonChecked(this->m_hWnd, id));
    switch (id) {
        case 356:
            s->SetMainSwitch(state);
            // Dialogs with a fixed output also store it on each click of the main switch, whether
            // on or off; on S/PDIF the radios do that.
            if constexpr (T::kVariant == DtsVariant::Headphones)
                s->SetHeadphoneOutput(1);
            else if constexpr (T::kVariant == DtsVariant::Speakers)
                s->SetHeadphoneOutput(0);
            break;
        case 359:
            s->SetFeature1Switch(state);
            break;
        case 361:
            if constexpr (T::kVariant == DtsVariant::Spdif) {
                // The switch of the other output is written as 0 so that the two are not left on
                // together. An unreadable output counts as speakers, as in OnRefresh.
                ULONG headphones = 0;
                s->GetHeadphoneOutput(&headphones);
                if (headphones != 0) {
                    s->SetFeature2HeadphoneSwitch(state);
                    s->SetFeature2SpeakerSwitch(0);
                } else {
                    s->SetFeature2SpeakerSwitch(state);
                    s->SetFeature2HeadphoneSwitch(0);
                }
            } else {
                s->SetFeature2SpeakerSwitch(state);
            }
            break;
        case 363:
            s->SetFeature3Switch(state);
            break;
        case 366:
            s->SetFeature2HeadphoneSwitch(state);
            break;
        case 367:
            s->SetHeadphoneOnlySwitch(state);
            break;
        case 253:
        case 254:
            // The id, not the button state, picks the output. The refresh must follow because box
            // 361 now stands for the other switch: with the speaker switch at 1 and the headphone
            // switch at 0, storing headphones shows it unchecked and swaps the enabled controls.
            s->SetHeadphoneOutput(id == 253 ? 1 : 0);
            this->SendRefresh();
            break;
        default:
            break;
    }
}

// ProcessWindowMessage has already held the position to the trackbar's range, and it calls this
// during a drag too, so the store follows the thumb. Position 7 is written as 0.7 for the tenths
// levels and as 7.0 for the other float levels.
template <class T>
void CDtsUltraPcDlgT<T>::OnSlider(int id, LONG position) {
    CFxParamStore* s = m_paramStore.get();
    if (!s)
        return;
    const float whole = float(position), tenths = float(position) / 10.0f;
    switch (id) {
        case 357:
            s->SetMainLevel(tenths);
            break;
        case 358:
            s->SetSecondLevel(whole);
            break;
        case 360:
            s->SetFeature1Amount(whole);
            break;
        case 362:
            if constexpr (T::kVariant != DtsVariant::Headphones)
                s->SetFeature2Amount(position < 0 ? ULONG(0xFFFFFFFFu) : ULONG(position));
            // A negative position, -1 or -5 alike, is written as 0xFFFFFFFF; the cast alone would
            // turn -5 into 0xFFFFFFFB.
            break;
        case 364:
            s->SetFeature3LevelA(tenths);
            break;
        case 365:
            s->SetFeature3LevelB(tenths);
            break;
        default:
            break;
    }
}

// The member templates are defined here, so other files link to them through these instantiations;
// a new variant needs its own line.
template class CDtsUltraPcDlgT<CDtsUltraPcHeadphoneDlg>;
template class CDtsUltraPcDlgT<CDtsUltraPcSpeakerDlg>;
template class CDtsUltraPcDlgT<CDtsUltraPcSpdifDlg>;
