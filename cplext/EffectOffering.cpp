// Which effects the page offers, in which order: counting for AddPages, the partner's feature
// word, and building the list view.
#include <cstring>

#include <objbase.h>
#include <strsafe.h>

#include "cplext/ComHeld.h"
#include "cplext/EffectPageUI.h"
#include "cplext/FeatureQueries.h"

namespace effect_offering_detail {

// Together with 0x164 below, this tag alone marks a format as pass-through. Both are compared with
// the first two bytes of the format blob.
constexpr WORD kTagDolbyAc3Spdif = 0x92;
constexpr WORD kTagWmaSpdif = 0x164;
constexpr WORD kTagExtensible = 0xFFFE;
// The two subtype GUIDs matter only under tag 0xFFFE, where the real format sits in the extensible
// part. Of the two pass-through tests, only the list's compares them.
constexpr GUID kSubtypeIec61937DolbyDigital = HX_GUID("00000092-0000-0010-8000-00AA00389B71");
constexpr GUID kSubtypeDolbyAc3Spdif = HX_GUID("E06D8033-DB46-11CF-B4D1-00805F6CBBEA");
// A WAVEFORMATEX's fields up to cbSize, and the extensible form's fields.
constexpr ULONG kFormatHeaderBytes = 18;
// The 18 header bytes plus the 22 extra bytes. The last field read, the subformat GUID, starts at
// offset 24 and takes 16 bytes, so it ends exactly at 40.
constexpr ULONG kExtensibleBytes = 40;
constexpr WORD kExtensibleExtraBytes = 22;

bool IsOneOf(ULONG mask, std::initializer_list<ULONG> masks) {
    for (ULONG m : masks)
        if (m == mask)
            return true;
    return false;
}
// The whole mask must match, this is not a bit test: 0x33 or 0x3 gives false, and so does 0x63F
// with one more bit set. The result decides the SwapCenterSubwoofer row and its count.
bool IsSurroundMask(ULONG mask) {
    return IsOneOf(mask, {0x3F, 0x60F, 0x63F});
}

// A property read as a 32-bit number: false when the read failed; a value of another type than
// VT_UI4 (a missing one included) reads as 0.
bool ReadNumber(IPropertyStore* store, const PROPERTYKEY& key, ULONG* value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    const HRESULT hr = store->GetValue(key, &v);
    // Written only on success, so after a failed read the caller's variable keeps its old content.
    // Callers must test the result before using the number.
    if (SUCCEEDED(hr))
        *value = v.vt == VT_UI4 ? v.ulVal : 0;
    // Needed on every path: a value of another type may own memory that the store allocated.
    PropVariantClear(&v);
    return SUCCEEDED(hr);
}

// A format blob's fields, read only where the blob holds them.
struct FormatFacts {
    bool read = false;  // the read succeeded and gave a blob
    ULONG size = 0;     // its length
    WORD tag = 0;
    WORD channels = 0;
    WORD extraBytes = 0;      // cbSize
    bool extensible = false;  // tag 0xFFFE with its fields present
    ULONG channelMask = 0;
    GUID subFormat{};
};

// Copies what it needs out of the blob, because the blob is freed before the return. A failed read
// or another value type leaves the defaults, with read false and size 0.
FormatFacts ReadFormat(IPropertyStore* store, const PROPERTYKEY& key) {
    FormatFacts f;
    PROPVARIANT v;
    PropVariantInit(&v);
    if (SUCCEEDED(store->GetValue(key, &v)) && v.vt == VT_BLOB) {
        f.read = true;
        // A blob without data counts as length 0 whatever its cbSize says, so the length test
        // below also guards the pointer.
        f.size = v.blob.pBlobData ? v.blob.cbSize : 0;
        if (f.size >= kFormatHeaderBytes) {
            const BYTE* b = v.blob.pBlobData;
            // The fields are copied by byte offset: tag at 0, channels at 2, cbSize at 16. memcpy
            // asks for no alignment of the blob's memory.
            std::memcpy(&f.tag, b + 0, 2);
            std::memcpy(&f.channels, b + 2, 2);
            std::memcpy(&f.extraBytes, b + 16, 2);
            // Both lengths must agree before the extensible fields are read. A 40-byte blob with
            // tag 0xFFFE but cbSize 0 stays non-extensible, and so does a 30-byte blob that claims
            // 22 extra bytes.
            if (f.tag == kTagExtensible && f.extraBytes >= kExtensibleExtraBytes &&
                f.size >= kExtensibleBytes) {
                f.extensible = true;
                std::memcpy(&f.channelMask, b + 20, 4);
                std::memcpy(&f.subFormat, b + 24, 16);
            }
        }
    }
    PropVariantClear(&v);
    return f;
}

// The speaker mask from the OEM format, when the physical speakers say 0.
ULONG MaskFromOemFormat(const FormatFacts& f) {
    if (!f.read || f.size < kFormatHeaderBytes)
        return 3;  // no format, or too short to hold one
    // The format claims the extensible fields. If the blob is really long enough its own mask is
    // taken as it stands, otherwise the answer is 3.
    if (f.tag == kTagExtensible && f.extraBytes >= kExtensibleExtraBytes)
        return f.extensible ? f.channelMask : 3;
    // A plain format carries no mask, so the channel count picks one. Six channels give 0x60F,
    // which IsSurroundMask accepts; four give 0x33, which is neither 3 nor a surround mask; an odd
    // count such as 5 falls back to 3.
    if (f.extraBytes == 0) {
        switch (f.channels) {
            case 2:
                return 3;
            case 4:
                return 0x33;
            case 6:
                return 0x60F;
            case 8:
                return 0x63F;
            default:
                return 3;
        }
    }
    // Reached when cbSize is non-zero but the extensible fields are not claimed in full, for
    // example tag 1 with cbSize 2.
    return 0;
}

// Decides for BuildEffectList whether an SPDIF or DigitalAudioDisplayDevice endpoint gets the
// pass-through rows. It accepts the two tags and also an extensible format with one of the two
// subtypes.
bool IsPassThroughForList(const FormatFacts& f) {
    if (!f.read || f.size < kFormatHeaderBytes)
        return false;
    if (f.tag == kTagDolbyAc3Spdif || f.tag == kTagWmaSpdif)
        return true;
    return f.extensible &&
           (f.subFormat == kSubtypeIec61937DolbyDigital || f.subFormat == kSubtypeDolbyAc3Spdif);
}

// The test CountEffects uses looks at the tag alone. An extensible format has tag 0xFFFE and
// therefore is not pass-through here, whatever its subformat.
bool IsPassThroughForCount(const FormatFacts& f) {
    return f.read && f.size >= kFormatHeaderBytes &&
           (f.tag == kTagDolbyAc3Spdif || f.tag == kTagWmaSpdif);
}

// The common run a-k.
struct CommonStep {
    // A build-time switch: the table is constexpr, so an effect turned off here stays out even
    // when the driver reports its bit.
    bool offered;
    ULONG bit;
    EffectType type;
};
// The table order is the row order in the list, since AddCommonRun walks it from front to back. It
// also sets the order of the initial ticks, where the later of two conflicting effects wins.
constexpr CommonStep kCommonRun[] = {
    {OfferEqualizer, CorvaneDsp0Bits::Equalizer, Equalizer},
    {OfferTenBandEqualizer, CorvaneDsp0Bits::TenBandEqualizer, TenBandEqualizer},
    {OfferEnvironment, CorvaneDsp0Bits::Environment, Environment},
    {OfferSpeakerShifter, CorvaneDsp0Bits::SpeakerShifter, SpeakerShifter},
    {OfferSmartVolumeNormalizer, CorvaneDsp0Bits::SmartVolumeNormalizer, SmartVolumeNormalizer},
    {OfferKeyShifting, CorvaneDsp0Bits::KeyShifting, KeyShifting},
    {OfferVocalFading, CorvaneDsp0Bits::VocalFading, VocalFading},
    {OfferAurelSmartVolume, CorvaneDsp0Bits::AurelSmartVolume, AurelSmartVolume},
    {OfferAurelDynamicBass, CorvaneDsp0Bits::AurelDynamicBass, AurelDynamicBass},
    {OfferAurelAudioBrilliant, CorvaneDsp0Bits::AurelAudioBrilliant, AurelAudioBrilliant},
    {OfferAurelVoiceClarity, CorvaneDsp0Bits::AurelVoiceClarity, AurelVoiceClarity},
};

// The feature record as every caller gets it: the override, else the driver. `fromDriver`
// tells which it was; the driver's result is returned (S_OK for an override).
HRESULT GetFeatureRecord(IMMDevice* device, DeviceFeatureRecord* record, bool* fromDriver) {
    // The overrides must be read first, because their presence decides whether the driver is asked
    // at all.
    ReadFeatureOverrides(record);
    *fromDriver = false;
    // One non-zero word is enough to put the override in force. The other word is then used as it
    // was read, and the driver does not fill it in.
    if (record->CorvaneDsp0 != 0 || record->ThirdPartyDsp0 != 0)
        return S_OK;
    *fromDriver = true;
    return QueryDeviceFeatures(device, record);
}

// The microphone rows, for counting and building alike.
template <class Add>
void MicrophoneRows(ULONG cv, Add add) {
    // A row needs both its build-time switch and its bit in cv. The order of the tests is the row
    // order; CountEffects passes a callable that only increments, BuildEffectList one that inserts
    // a row.
    if (OfferVoiceEffects) {
        if (cv & CorvaneDsp0Bits::MicrophoneEcho)
            add(MicrophoneEcho);
        if (cv & CorvaneDsp0Bits::MagicVoice)
            add(MagicVoice);
    }
    if (OfferCaptureCleanup) {
        if (cv & CorvaneDsp0Bits::NoiseReduction)
            add(NoiseReduction);
        if (cv & CorvaneDsp0Bits::BeamForming)
            add(BeamForming);
        if (cv & CorvaneDsp0Bits::AcousticEchoCancellation)
            add(AcousticEchoCancellation);
    }
    if (OfferEnvironmentalNoiseCancellation &&
        (cv & CorvaneDsp0Bits::EnvironmentalNoiseCancellation))
        add(EnvironmentalNoiseCancellation);
    if (OfferKaraoke && (cv & CorvaneDsp0Bits::Karaoke))
        add(Karaoke);
}

}  // namespace effect_offering_detail

using effect_offering_detail::CommonStep;
using effect_offering_detail::GetFeatureRecord;
using effect_offering_detail::IsPassThroughForCount;
using effect_offering_detail::IsPassThroughForList;
using effect_offering_detail::IsSurroundMask;
using effect_offering_detail::kCommonRun;
using effect_offering_detail::MaskFromOemFormat;
using effect_offering_detail::MicrophoneRows;
using effect_offering_detail::ReadFormat;
using effect_offering_detail::ReadNumber;

// Counting and building share this walk, so for the same cv they agree on the common rows. The
// callback is a plain function pointer, which is why callers pass captureless lambdas and hand
// their state over through context.
void CEffectPageUI::AddCommonRun(ULONG cv, void (*add)(void* context, ULONG type),
                                 void* context) const {
    for (const CommonStep& step : kCommonRun)
        if (step.offered && (cv & step.bit))
            add(context, step.type);
}

ULONG CEffectPageUI::CountCommonRun(ULONG cv) const {
    ULONG n = 0;
    // The context is the counter itself and the type is ignored. With two offered bits set in cv
    // the callback runs twice and n ends as 2.
    AddCommonRun(
        cv, [](void* c, ULONG) { ++*static_cast<ULONG*>(c); }, &n);
    return n;
}

// Puts the ThirdPartyDsp0 word of the driver's record into features. Only null arguments give an
// error; in every other case the result is S_OK, and 0 stands for both no features and no answer.
HRESULT CEffectPageUI::GetPartnerFeatures(IUnknown* device, ULONG* features) {
    if (features)
        *features = 0;
    if (!device || !features)
        return E_POINTER;
    DeviceFeatureRecord record{};
    ReadFeatureOverrides(&record);
    if (record.CorvaneDsp0 != 0 || record.ThirdPartyDsp0 != 0)
        return S_OK;  // an override is in force: never the partner
    ComHeld<IMMDevice> endpoint;
    if (FAILED(device->QueryInterface(IID_IMMDevice, reinterpret_cast<void**>(&endpoint))) ||
        !endpoint.p)
        return S_OK;
    // Compared with S_OK exactly, so any other success code also leaves features at 0.
    if (QueryDeviceFeatures(endpoint.p, &record) == S_OK)
        *features = record.ThirdPartyDsp0;
    return S_OK;
}

// Counts the effects for an endpoint without touching a list view. An object that is no IMMDevice,
// or whose property store or form factor can't be read, gives S_OK with a count of 0. It also
// stores the form factor in m_formFactor.
HRESULT CEffectPageUI::CountEffects(IUnknown* device, ULONG* count) {
    if (count)
        *count = 0;
    if (!device || !count)
        return E_POINTER;
    ComHeld<IMMDevice> endpoint;
    if (FAILED(device->QueryInterface(IID_IMMDevice, reinterpret_cast<void**>(&endpoint))) ||
        !endpoint.p)
        return S_OK;
    ComHeld<IPropertyStore> properties;
    if (FAILED(endpoint->OpenPropertyStore(STGM_READ, &properties)) || !properties.p)
        return S_OK;
    DeviceFeatureRecord record{};
    bool fromDriver = false;
    // With the record cleared, no row that depends on a feature bit is counted. The surround mask
    // row needs no bit, so Speakers with mask 0x3F still count 1.
    if (GetFeatureRecord(endpoint.p, &record, &fromDriver) == kFeatureDeviceNotReady) {
        std::memset(&record, 0, sizeof(record));
        ShowExternalPowerMessage(properties.p);
    }
    ULONG formFactor = 0;
    if (!ReadNumber(properties.p, PKEY_AudioEndpoint_FormFactor, &formFactor))
        return S_OK;
    m_formFactor = formFactor;
    ULONG mask = 0;
    // A missing or zero speaker mask is taken as 3 here, without a look at the OEM format.
    if (!ReadNumber(properties.p, PKEY_AudioEndpoint_PhysicalSpeakers, &mask) || mask == 0)
        mask = 3;
    const ULONG cv = record.CorvaneDsp0, tp = record.ThirdPartyDsp0;
    ULONG n = 0;
    // Taking a bool turns a masked bit into 0 or 1. Passing cv & bit adds one row, not the value
    // of the bit.
    auto one = [&n](bool condition) { n += condition ? 1 : 0; };
    if (formFactor == Speakers || formFactor == Headphones) {
        one(m_hasComponentSetA && (tp & ThirdPartyDsp0Bits::PartnerPage));
        n += CountCommonRun(cv);
        one(cv & CorvaneDsp0Bits::AurelSurroundMax);
        if (formFactor == Headphones) {
            one(OfferAurelSurround && (cv & CorvaneDsp0Bits::AurelSurroundHeadphone));
            one(OfferDolbySurround && (tp & ThirdPartyDsp0Bits::DolbySurroundB));
            one(OfferDolbyHeadphoneV2 && (tp & ThirdPartyDsp0Bits::DolbyHeadphoneV2));
            if (mask == 3) {
                one(m_hasComponentSetB && (tp & ThirdPartyDsp0Bits::DtsUltraPc2));
            } else {
                one(OfferDolbyProLogicIIx && (tp & ThirdPartyDsp0Bits::DolbyProLogicIIx));
                one(IsSurroundMask(mask));
            }
        } else {
            one(OfferFlexBass && (cv & CorvaneDsp0Bits::FlexBass));
            if (mask != 3) {
                one(OfferDolbyProLogicIIx && (tp & ThirdPartyDsp0Bits::DolbyProLogicIIx));
                one(IsSurroundMask(mask));
            } else {
                // Either bit, or both, adds just one, because the list shows a single surround row
                // for any such combination.
                one(OfferAurelSurround && (cv & (CorvaneDsp0Bits::AurelSurroundSpeaker |
                                                 CorvaneDsp0Bits::AurelSurroundHeadphone)));
                one(OfferDolbySurround && (tp & ThirdPartyDsp0Bits::DolbySurroundA));
                one(m_hasComponentSetB && (tp & ThirdPartyDsp0Bits::DtsUltraPc2));
            }
        }
    } else if (formFactor == Microphone) {
        MicrophoneRows(cv, [&n](EffectType) { ++n; });
    } else if (formFactor == SPDIF || formFactor == DigitalAudioDisplayDevice) {
        one(m_hasComponentSetA && (tp & ThirdPartyDsp0Bits::PartnerPage));
        n += CountCommonRun(cv);
        if (IsPassThroughForCount(ReadFormat(properties.p, PKEY_AudioEngine_DeviceFormat))) {
            one(OfferDolbyProLogicIIx && (tp & ThirdPartyDsp0Bits::DolbyProLogicIIx));
            one(cv & CorvaneDsp0Bits::AurelSurroundMax);
        } else {
            one(tp & ThirdPartyDsp0Bits::DtsUltraPc2);
            one(OfferAurelSurround && (cv & CorvaneDsp0Bits::AurelSurroundSpeaker));
        }
    }
    *count = n;
    return S_OK;
}

// Rebuilds the list from scratch: clear the state, open the endpoint, replace the kept store, get
// the feature record, insert the rows, then tick them. A failure to open the endpoint ends the
// build with an empty list; later failures still leave a usable list and only show in the result.
HRESULT CEffectPageUI::BuildEffectList(HWND list, LPCWSTR endpointId, IUnknown* fxStore) {
    std::memset(m_slotType, 0, sizeof(m_slotType));
    std::memset(m_effectOn, 0, sizeof(m_effectOn));
    m_surroundRows = 0;
    m_dtsRows = 0;
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    SendMessageW(list, LVM_DELETECOLUMN, 0, 0);
    // While this is set, OnListItemChanged does its work but does not report a change, so filling
    // the list does not count as a user's edit. Every way out of this method must clear it.
    m_inBuild = true;

    // The result for a null endpointId, which skips the creation below.
    HRESULT hr = E_POINTER;
    ComHeld<IMMDeviceEnumerator> enumerator;
    ComHeld<IMMDevice> device;
    ComHeld<IPropertyStore> properties;
    if (endpointId)
        hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                              IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&enumerator));
    if (SUCCEEDED(hr) && enumerator.p)
        hr = enumerator->GetDevice(endpointId, &device);
    if (FAILED(hr) || !enumerator.p || !device.p) {
        m_inBuild = false;
        return FAILED(hr) ? hr : E_POINTER;
    }

    // The form factor and the speaker layout.
    hr = device->OpenPropertyStore(STGM_READ, &properties);
    // Not fatal: without the property store the form factor and speaker mask keep the values they
    // had before this build.
    if (SUCCEEDED(hr) && properties.p) {
        ULONG value = 0;
        if (ReadNumber(properties.p, PKEY_AudioEndpoint_FormFactor, &value))
            m_formFactor = value;
        if (ReadNumber(properties.p, PKEY_AudioEndpoint_PhysicalSpeakers, &value)) {
            m_speakerMask = value;
            if (value == 0)
                m_speakerMask =
                    MaskFromOemFormat(ReadFormat(properties.p, PKEY_AudioEngine_OEMFormat));
        }
    }

    // The store of this build.
    IPropertyStore* store = nullptr;
    // A successful query hands over a reference, which m_fxStore owns from the swap below on. The
    // local pointer stays usable through the build without a reference of its own.
    if (fxStore &&
        FAILED(fxStore->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store))))
        store = nullptr;
    {
        // OnControlStateChanged takes this store from another thread, so the swap is done under
        // the lock. A null store is swapped in as well, so nothing from the previous build
        // lingers. The block ends the lock before the feature query and the list messages.
        std::lock_guard hold(m_fxStoreLock);
        if (m_fxStore)
            m_fxStore->Release();
        m_fxStore = store;
    }

    DeviceFeatureRecord record{};
    bool fromDriver = false;
    hr = GetFeatureRecord(device.p, &record, &fromDriver);
    // Only the driver's own answer is saved in the store; an override is not written there. Both
    // words are attempted, and the first failure is the one kept in hr.
    if (fromDriver && hr == S_OK && store) {
        PROPVARIANT v;
        PropVariantInit(&v);
        v.vt = VT_UI4;
        v.ulVal = record.CorvaneDsp0;
        hr = store->SetValue(PKEY_FeatureCorvaneDsp0, v);
        v.ulVal = record.ThirdPartyDsp0;
        const HRESULT second = store->SetValue(PKEY_FeatureThirdPartyDsp0, v);
        if (SUCCEEDED(hr))
            hr = second;
    } else if (FAILED(hr)) {
        std::memset(&record, 0, sizeof(record));
    }

    // The first argument is the mask of styles to change. With all bits set, the checkbox style
    // replaces every extended style the list had.
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, ~0u, LVS_EX_CHECKBOXES);
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.fmt = LVCFMT_LEFT;
    column.cx = 250;
    column.pszText = const_cast<LPWSTR>(u"Full Name");
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));

    ULONG rows = 0;
    auto add = [&](ULONG type) {
        // Further rows are dropped once the slot table is full, which keeps rows a valid index.
        if (rows >= kEffectSlots)
            return;
        const EffectCatalogRow* row = EffectCatalogRowOf(type);
        WCHAR text[256];
        // LVITEMW wants a writable string, hence the copy. At most 255 characters fit, and longer
        // text is cut.
        StringCchCopyW(text, 256, row && row->listText ? row->listText : u"");
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = int(rows);
        item.pszText = text;
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        // Recorded after the insertion, so a notification raised by the insertion itself finds the
        // slot still cleared.
        m_slotType[rows++] = type;
    };
    // Adapts the capturing lambda to AddCommonRun's function pointer: context points to add, which
    // lives until the end of this method.
    auto addCommon = [](void* c, ULONG type) { (*static_cast<decltype(add)*>(c))(type); };
    const ULONG cv = record.CorvaneDsp0, tp = record.ThirdPartyDsp0, mask = m_speakerMask;
    const ULONG ff = m_formFactor;
    if (ff == Speakers || ff == LineLevel || ff == Headphones) {
        if (m_hasComponentSetB && (tp & ThirdPartyDsp0Bits::DtsUltraPc2) && mask == 3)
            add(DtsUltraPc2);
        AddCommonRun(cv, addCommon, &add);
        if (cv & CorvaneDsp0Bits::AurelSurroundMax)
            add(AurelSurroundMax);
        if (ff == Speakers || ff == LineLevel) {
            if (OfferFlexBass && (cv & CorvaneDsp0Bits::FlexBass))
                add(FlexBass);
            if (OfferAurelSurround && mask == 3) {
                // The two surround bits choose one row between them: 0x20 alone gives the
                // headphone row, 0x40 alone the speaker row, 0x60 the combined one. So a build
                // never holds more than one of the three.
                switch (cv & 0x60) {
                    case 0x20:
                        add(AurelSurroundHeadphone);
                        break;
                    case 0x40:
                        add(AurelSurroundSpeaker);
                        break;
                    case 0x60:
                        add(AurelSurround);
                        break;
                    default:
                        break;
                }
            }
        } else if (OfferAurelSurround && (cv & CorvaneDsp0Bits::AurelSurroundHeadphone)) {
            add(AurelSurroundHeadphone);
        }
        if (mask == 3) {
            if (OfferDolbySurround &&
                (tp & (ThirdPartyDsp0Bits::DolbySurroundA | ThirdPartyDsp0Bits::DolbySurroundB)))
                add(DolbySurround);
            if (OfferDolbyHeadphoneV2 && (tp & ThirdPartyDsp0Bits::DolbyHeadphoneV2))
                add(DolbyHeadphoneV2);
        } else {
            if (OfferDolbyProLogicIIx && (tp & ThirdPartyDsp0Bits::DolbyProLogicIIx))
                add(DolbyProLogicIIx);
            if (IsSurroundMask(mask))
                add(SwapCenterSubwoofer);
        }
    } else if (ff == Microphone) {
        MicrophoneRows(cv, [&](EffectType type) { add(type); });
    } else if (ff == SPDIF || ff == DigitalAudioDisplayDevice) {
        // Without a property store the format is unknown and the endpoint is treated as not
        // pass-through.
        const bool passThrough = properties.p && IsPassThroughForList(ReadFormat(
                                                     properties.p, PKEY_AudioEngine_DeviceFormat));
        if (m_hasComponentSetB && (tp & ThirdPartyDsp0Bits::DtsUltraPc2) && !passThrough)
            add(DtsUltraPc2);
        AddCommonRun(cv, addCommon, &add);
        if (cv & CorvaneDsp0Bits::AurelSurroundMax)
            add(AurelSurroundMax);
        if (passThrough) {
            if (OfferDolbyProLogicIIx && (tp & ThirdPartyDsp0Bits::DolbyProLogicIIx))
                add(DolbyProLogicIIx);
        } else if (OfferAurelSurround && (cv & CorvaneDsp0Bits::AurelSurroundSpeaker) &&
                   (cv & CorvaneDsp0Bits::AurelSurroundHeadphone)) {
            add(AurelSurround);
        }
    }

    // The stored states, then the ticks in row order (each tick unticks its conflicts).
    for (ULONG type = 0; type < kEffectSlots; ++type)
        m_effectOn[type] = IsEffectEnabled(type, store);
    // The loop works on a copy, because each tick can come back through OnListItemChanged and
    // clear m_effectOn for conflicting types. If Equalizer and TenBandEqualizer are both stored as
    // on, Equalizer is ticked first, then TenBandEqualizer is ticked and unticks it.
    bool stored[kEffectSlots];
    std::memcpy(stored, m_effectOn, sizeof(stored));
    for (ULONG row = 0; row < kEffectSlots; ++row)
        if (m_slotType[row] != EmptyRow && stored[m_slotType[row]])
            SetRowState(list, row, 2);

    // Counted in locals and published once, so the partner's thread sees either 0 or the final
    // number, never a partial count.
    ULONG surround = 0, dts = 0;
    for (ULONG type : m_slotType) {
        surround += (type == AurelSurround || type == AurelSurroundHeadphone ||
                     type == AurelSurroundSpeaker)
                        ? 1
                        : 0;
        dts += type == DtsUltraPc2 ? 1 : 0;
    }
    m_surroundRows = surround;
    m_dtsRows = dts;
    m_inBuild = false;
    // May be a failure from the feature query or from saving the words, although the rows are
    // already in place.
    return hr;
}
