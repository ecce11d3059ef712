// The equaliser dialogs: ten gain trackbars (position = -gain), and the ten-band equaliser's
// filter records with their switches, frequencies, gains and common Q.
#include <algorithm>
#include <vector>

#include "cplext/dialogs/EffectDialogs.h"

// --- CEqualizerDlg ---------------------------------------------------------------------------------
void CEqualizerDlg::SetUpControls() {
    // The ten trackbars 202 to 211 stand for pids 1 to 10. The range is symmetric, so a negated
    // gain always has a place on it.
    for (int id = 202; id <= 211; ++id)
        SetRange(id, -20, 20);
}

LRESULT CEqualizerDlg::OnRefresh() {
    for (int id = 202; id <= 211; ++id) {
        DWORD v = 0;
        // The low 16 bits are taken as a signed gain and then negated. A stored 0xFFFFFFFB is -5
        // and gives position 5; a stored 5 gives -5. An unreadable value shows as 0, the middle.
        const LONG position = Read(DWORD(id - 201), &v) ? -LONG(SHORT(WORD(v & 0xFFFF))) : 0;
        SetPos(id, position);
    }
    return 1;
}

void CEqualizerDlg::OnSlider(int id, LONG position) {
    if (!HasStore() || id < 202 || id > 211)
        return;
    // The same negation the other way round: position -20, the top of the trackbar, stores a gain
    // of 20. WriteSigned carries the sign on to the full width.
    const SHORT gain = SHORT(-SHORT(position));
    WriteSigned(DWORD(id - 201), LONG(gain));
}

void CEqualizerDlg::OnCommand(int id) {
    if (id != effect_dialog::kResetButton || !HasStore())
        return;
    for (DWORD pid = 1; pid <= 10; ++pid)
        Write(pid, 0);
    // The sliders are not moved by hand; the refresh reads the zeros back and places them.
    SendRefresh();
}

// --- CTenBandEqualizerDlg --------------------------------------------------------------------------
namespace ten_band_dlg {
// The band frequencies have a lower bound only, while the low and high filters are held at both
// ends.
constexpr DWORD kLowMin = 80, kLowMax = 90, kHighMin = 16000, kHighMax = 20000, kBandMin = 30;
// Used for a new band record when the dialog has no frequency for that band yet.
constexpr DWORD kLabelFrequency[10] = {30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000};
// The size a stored blob must have exactly: 160 bytes for the ten bands, 16 for a single filter.
// Readers treat any other size as no record.
constexpr size_t SizeOf(DWORD pid) {
    return pid == CTenBandEqualizerDlg::kBandsPid ? 10 * sizeof(EqFilterRecord) : sizeof(EqFilterRecord);
}
}  // namespace ten_band_dlg

// Takes the place of the base's table-driven handling. TRUE tells the dialog manager that the
// message is dealt with, with the result in lResult; FALSE leaves it to the default handling.
BOOL CTenBandEqualizerDlg::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                                LRESULT& lResult, DWORD dwMsgMapID) {
    const WORD id = LOWORD(wParam), code = HIWORD(wParam);
    if (uMsg == WM_INITDIALOG) {
        lResult = OnInitDialog();
        return TRUE;
    }
    if (uMsg == WM_COMMAND && code == BN_CLICKED && id == IDOK) {
        EndDialog(IDOK);
        lResult = 0;
        return TRUE;
    }
    if (uMsg == WM_COMMAND && code == BN_CLICKED && id == effect_dialog::kResetButton) {
        OnReset();
        lResult = 0;
        return TRUE;
    }
    // The number is registered in OnInitDialog and is 0 before that. Without the test for 0, an
    // early WM_NULL, whose value is also 0, would be taken for a refresh.
    if (m_refreshMessage != 0 && uMsg == m_refreshMessage) {
        lResult = OnRefresh();
        return TRUE;
    }
    if (uMsg == WM_COMMAND) {
        lResult = 0;
        // The range is wider than what OnFilterCheck stores: ids above 343 change no record and
        // lead just to a refresh.
        if (code == BN_CLICKED && id >= 332 && id <= 348) {
            OnFilterCheck(id);
            return TRUE;
        }
        if (code == EN_CHANGE && id >= 283 && id <= 299) {
            OnFrequencyChange(id);
            return TRUE;
        }
        if (code == BN_CLICKED && id >= 353 && id <= 356) {
            OnRadio(id);
            return TRUE;
        }
    }
    // The trackbar's handle comes in lParam and its position in the high word of wParam. The cast
    // to SHORT keeps the sign, so 0xFFF4 arrives as -12.
    if (uMsg == WM_HSCROLL) {
        OnHScroll(LOWORD(wParam), SHORT(HIWORD(wParam)), reinterpret_cast<HWND>(lParam));
        lResult = 0;
        return TRUE;
    }
    return FALSE;  // WM_DESTROY and the rest: the dialog manager's
}

// The controls first get their ranges and neutral values, and the closing refresh then lays the
// stored settings over them. Refreshing before the ranges are set could cut the positions.
LRESULT CTenBandEqualizerDlg::OnInitDialog() {
    ExecuteDlgInit(IDD);
    if (m_openDialogSlot)
        *m_openDialogSlot = m_hWnd;
    // Registering the same text gives the same number throughout the session, so a sender needs to
    // know just the string.
    m_refreshMessage = ::RegisterWindowMessageW(kRefreshDialogMessage);
    // The dialog's own texts in the frequency edits commit nothing.
    m_settingFrequency = true;
    SetRange(300, -12, 12);
    SetPos(300, 0);
    ::SetDlgItemTextW(m_hWnd, 283, u"0");
    SetRange(301, -12, 12);
    SetPos(301, 0);
    ::SetDlgItemTextW(m_hWnd, 284, u"0");
    m_settingFrequency = false;
    // The flag is down in this loop, unlike for 283 and 284 above, so the band texts do pass
    // through OnFrequencyChange and are committed.
    for (int k = 1; k <= 10; ++k) {
        SetRange(301 + k, -12, 12);
        SetPos(301 + k, 0);
        SetRange(316 + k, 0, 5);
        SetPos(316 + k, 0);
        ::SetDlgItemTextW(m_hWnd, 284 + k, kBandLabels[k - 1]);
        // Filled before the message below is sent, because a record made from defaults takes its
        // frequencies from this array.
        m_bandFrequency[k - 1] = ::GetDlgItemInt(m_hWnd, 284 + k, nullptr, FALSE);
        // The band's label frequency goes into its record.
        ::SendMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(284 + k, EN_CHANGE),
                       reinterpret_cast<LPARAM>(GetDlgItem(284 + k)));
    }
    Radio(353, 354, 353);
    Radio(355, 356, 355);
    SendRefresh();
    return TRUE;
}

// Copies the store to the controls, then greys controls by the check boxes. The second half also
// runs without a store, so the enabled state matches the boxes in either case.
LRESULT CTenBandEqualizerDlg::OnRefresh() {
    if (HasStore()) {
        // Succeeds only for a blob of the exact expected size and leaves the output untouched
        // otherwise, so a missing or odd record leaves its controls as they are.
        auto readBlob = [&](DWORD pid, std::vector<BYTE>* out) {
            PROPVARIANT v;
            PropVariantInit(&v);
            const HRESULT hr = m_store->GetValue(PROPERTYKEY{kFmtid, pid}, &v);
            const bool ok = SUCCEEDED(hr) && v.vt == VT_BLOB && v.blob.cbSize == ten_band_dlg::SizeOf(pid) &&
                            v.blob.pBlobData;
            if (ok)
                out->assign(v.blob.pBlobData, v.blob.pBlobData + v.blob.cbSize);
            // The bytes have been copied by now, so the variant's own memory can be released on
            // success and failure alike.
            PropVariantClear(&v);
            return ok;
        };
        std::vector<BYTE> bytes;
        struct Edge {
            DWORD pid;
            int check, gain, edit;
            DWORD* cache;
        };
        // The low and high filters differ only in ids and cache field, so one loop serves both.
        const Edge edges[2] = {{kLowPid, 332, 300, 283, &m_lowFrequency}, {kHighPid, 333, 301, 284, &m_highFrequency}};
        for (const Edge& e : edges) {
            if (!readBlob(e.pid, &bytes))
                continue;
            EqFilterRecord r;
            std::memcpy(&r, bytes.data(), sizeof r);
            // The box follows the record both ways, as the bands' boxes do, so a filter that
            // another writer switched off does not stay shown as on.
            Check(e.check, r.enable != 0);
            // The low 16 bits are read as signed, so 0xFFFFFFFA places the slider at -6.
            SetPos(e.gain, LONG(SHORT(WORD(uint32_t(r.gain) & 0xFFFF))));
            // Without the flag, showing the stored frequency would set off OnFrequencyChange and
            // write it straight back.
            m_settingFrequency = true;
            ::SetDlgItemInt(m_hWnd, e.edit, r.frequency, FALSE);
            m_settingFrequency = false;
            *e.cache = r.frequency;
        }
        if (readBlob(kBandsPid, &bytes)) {
            EqFilterRecord bands[10];
            std::memcpy(bands, bytes.data(), sizeof bands);
            DWORD index = 0;
            // Exact comparison works for values this dialog wrote, since the same table constants
            // come back bit for bit. A Q from elsewhere that is not in the table shows as index 0.
            for (DWORD i = 0; i < 6; ++i)
                if (bands[0].q == QPresetTable[i]) {
                    index = i;
                    break;
                }
            for (int k = 1; k <= 10; ++k) {
                Check(333 + k, bands[k - 1].enable != 0);
                SetPos(301 + k, LONG(SHORT(WORD(uint32_t(bands[k - 1].gain) & 0xFFFF))));
                // All ten Q trackbars get the one index taken from the first band.
                SetPos(316 + k, LONG(index));
            }
            m_qIndex = index;
        }
        DWORD v = 0;
        if (Read(15, &v))
            Radio(353, 354, v != 0 ? 354 : 353);
        if (Read(16, &v))
            Radio(355, 356, v != 0 ? 356 : 355);
    }
    // Read from the boxes after they have been updated above, so the greying follows the record
    // just loaded.
    const bool low = ::IsDlgButtonChecked(m_hWnd, 332) == 1, high = ::IsDlgButtonChecked(m_hWnd, 333) == 1;
    EnableControls({283, 300, 349, 351}, low);
    EnableControls({284, 301, 350, 352}, high);
    for (int k = 1; k <= 10; ++k)
        EnableControls({284 + k}, ::IsDlgButtonChecked(m_hWnd, 333 + k) == 1);
    return 1;
}

// A switched-off filter with gain 0 and the first Q preset; only the frequency depends on which
// record is wanted.
EqFilterRecord CTenBandEqualizerDlg::DefaultRecord(DWORD pid, int band) const {
    EqFilterRecord r{0, 0, 0, QPresetTable[0]};
    if (pid == kLowPid || pid == kHighPid) {
        // The frequency the edit shows, held to the filter's range.
        const int edit = pid == kLowPid ? 283 : 284;
        BOOL number = FALSE;
        const UINT typed = ::GetDlgItemInt(m_hWnd, edit, &number, FALSE);
        // Text that is not a number counts as 0 and is then raised to the lower bound. The 0 shown
        // when the dialog opens thus becomes 80 for the low filter and 16000 for the high one.
        r.frequency = pid == kLowPid ? std::clamp<DWORD>(number ? typed : 0, ten_band_dlg::kLowMin, ten_band_dlg::kLowMax)
                                     : std::clamp<DWORD>(number ? typed : 0, ten_band_dlg::kHighMin,
                                                         ten_band_dlg::kHighMax);
    } else {
        // The band's last known frequency is preferred. While it is 0 the label frequency serves:
        // index 3 gives 250.
        const DWORD shown = m_bandFrequency[band];
        r.frequency = shown != 0 ? shown : ten_band_dlg::kLabelFrequency[band];
    }
    return r;
}

// The record changes made in this dialog go through here as read, edit and write back, so altering
// one field keeps the others. The change receives the start of the array and may touch only r[0]
// for pids 12 and 13, but r[0] to r[9] for pid 14.
template <class Change>
void CTenBandEqualizerDlg::UpdateRecord(DWORD pid, Change change) {
    if (!HasStore())
        return;
    const size_t size = ten_band_dlg::SizeOf(pid);
    const PROPERTYKEY key{kFmtid, pid};
    // Large enough for either kind of record; count says how many entries are in use.
    EqFilterRecord records[10];
    const size_t count = size / sizeof(EqFilterRecord);
    PROPVARIANT v;
    PropVariantInit(&v);
    const HRESULT hr = m_store->GetValue(key, &v);
    if (SUCCEEDED(hr) && v.vt == VT_BLOB && v.blob.cbSize == size && v.blob.pBlobData) {
        std::memcpy(records, v.blob.pBlobData, size);
    } else {
        // Missing, of another type or of the wrong size: made afresh from the defaults, so the
        // change is kept.
        for (size_t i = 0; i < count; ++i)
            records[i] = DefaultRecord(pid, int(i));
    }
    // Done before the edit: the records are a copy by now and do not depend on the variant's
    // memory.
    PropVariantClear(&v);
    change(records);
    PROPVARIANT out;
    PropVariantInit(&out);
    out.vt = VT_BLOB;
    out.blob.cbSize = ULONG(size);
    out.blob.pBlobData = reinterpret_cast<BYTE*>(records);
    m_store->SetValue(key, out);  // the variant borrows the buffer: not cleared
}

void CTenBandEqualizerDlg::OnReset() {
    if (!HasStore())
        return;
    // Only the gains are cleared; switches, frequencies and Q keep their values. The sliders
    // follow through the refresh at the end.
    UpdateRecord(kLowPid, [](EqFilterRecord* r) { r->gain = 0; });
    UpdateRecord(kHighPid, [](EqFilterRecord* r) { r->gain = 0; });
    UpdateRecord(kBandsPid, [](EqFilterRecord* r) {
        for (int i = 0; i < 10; ++i)
            r[i].gain = 0;
    });
    SendRefresh();
}

void CTenBandEqualizerDlg::OnFilterCheck(int id) {
    const uint32_t on = ::IsDlgButtonChecked(m_hWnd, id);
    if (!HasStore())
        return;
    // The id decides the record: 334 to 343 are bands 0 to 9, so 340 switches r[6].
    if (id == 332)
        UpdateRecord(kLowPid, [&](EqFilterRecord* r) { r->enable = on; });
    else if (id == 333)
        UpdateRecord(kHighPid, [&](EqFilterRecord* r) { r->enable = on; });
    else if (id <= 343)
        UpdateRecord(kBandsPid, [&](EqFilterRecord* r) { r[id - 334].enable = on; });
    // Needed for the greying too: the frequency edit belonging to a box is enabled or disabled in
    // OnRefresh.
    SendRefresh();
}

void CTenBandEqualizerDlg::OnFrequencyChange(int id) {
    if (m_settingFrequency || id > 294)
        return;
    BOOL number = FALSE;
    const UINT typed = ::GetDlgItemInt(m_hWnd, id, &number, FALSE);
    // An edit that is empty or holds no number commits nothing, so the stored frequency stays
    // while the user clears the field to type a new one.
    if (!number)
        return;
    DWORD f = typed;
    if (id >= 285) {
        // The band counts from 1 here: edit 287 is band 3 and changes r[2].
        const int band = id - 284;
        // A typed 12 becomes 30 and is shown as 30.
        f = std::max<DWORD>(f, ten_band_dlg::kBandMin);
        m_settingFrequency = true;
        ::SetDlgItemInt(m_hWnd, id, f, FALSE);
        m_settingFrequency = false;
        // Stored before UpdateRecord, which may call DefaultRecord and read this array for a
        // record that does not exist yet.
        m_bandFrequency[band - 1] = f;
        UpdateRecord(kBandsPid, [&](EqFilterRecord* r) { r[band - 1].frequency = f; });
        return;
    }
    const bool low = id == 283;
    // For the low filter 95 becomes 90 and 20 becomes 80; the high filter is held to 16000 to
    // 20000 in the same way.
    f = low ? std::clamp<DWORD>(f, ten_band_dlg::kLowMin, ten_band_dlg::kLowMax)
            : std::clamp<DWORD>(f, ten_band_dlg::kHighMin, ten_band_dlg::kHighMax);
    // The text is replaced only if the limits changed the number, so an accepted entry stays as
    // typed.
    if (f != typed) {
        m_settingFrequency = true;
        ::SetDlgItemInt(m_hWnd, id, f, FALSE);
        m_settingFrequency = false;
    }
    (low ? m_lowFrequency : m_highFrequency) = f;
    UpdateRecord(low ? kLowPid : kHighPid, [&](EqFilterRecord* r) { r->frequency = f; });
}

void CTenBandEqualizerDlg::OnRadio(int id) {
    if (!HasStore())
        return;
    // Each pair of radios has its own pid, 353 and 354 for 15, 355 and 356 for 16; the second of a
    // pair stores 1 and the first 0.
    Write(id <= 354 ? 15 : 16, id == 354 || id == 356 ? 1 : 0);
}

void CTenBandEqualizerDlg::OnHScroll(WORD code, SHORT position, HWND control) {
    // Only these two codes carry a position in the high word. For the others the position argument
    // would be meaningless, so they must not reach the records.
    if ((code != TB_THUMBPOSITION && code != TB_THUMBTRACK) || !HasStore())
        return;
    const int id = ::GetDlgCtrlID(control);
    const LONG low = LONG(::SendMessageW(control, TBM_GETRANGEMIN, 0, 0));
    const LONG high = LONG(::SendMessageW(control, TBM_GETRANGEMAX, 0, 0));
    // The upper bound is never let below the lower one, because std::clamp is undefined for
    // reversed bounds.
    const int32_t gain = std::clamp<LONG>(position, low, std::max(low, high));  // held to the trackbar's range
    if (id == 300) {
        UpdateRecord(kLowPid, [&](EqFilterRecord* r) { r->gain = gain; });
    } else if (id == 301) {
        UpdateRecord(kHighPid, [&](EqFilterRecord* r) { r->gain = gain; });
    } else if (id >= 302 && id <= 311) {
        // Trackbars 302 to 311 are bands 0 to 9, so 305 sets the gain of r[3].
        UpdateRecord(kBandsPid, [&](EqFilterRecord* r) { r[id - 302].gain = gain; });
    } else if (id == 317) {
        // For trackbar 317 the position is an index into QPresetTable, and the clamp keeps it
        // inside the six entries. Position 3 gives all ten bands a Q of 2.9.
        const int index = std::clamp<int>(gain, 0, 5);
        UpdateRecord(kBandsPid, [&](EqFilterRecord* r) {
            for (int i = 0; i < 10; ++i)
                r[i].q = QPresetTable[index];
        });
    }
}
