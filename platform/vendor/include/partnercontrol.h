// The outside components the control-panel extension cooperates with: the partner page object,
// the partner control object with its interface, and the components whose presence is tested.
#pragma once

#include <objbase.h>

DEFINE_GUIDSTRUCT_HX(CLSID_PartnerPage, "C53E5AAF-5F6F-41C2-9F63-ADEBBC9B6B64");
DEFINE_GUIDSTRUCT_HX(CLSID_PartnerControl, "958342AF-451A-4443-9CFE-55679A2DD524");
DEFINE_GUIDSTRUCT_HX(IID_IPartnerControl, "1A96B10F-1301-426C-B0A8-566753B44DD4");
// Presence test A: this component and the partner page; test B: the two processing components.
DEFINE_GUIDSTRUCT_HX(CLSID_PartnerComponentA, "BC8E3B67-3306-4EEF-B230-6798E9A67F0B");
DEFINE_GUIDSTRUCT_HX(CLSID_ProcessingComponentB1, "7BE1B544-227B-4649-8B10-4E729E981A4D");
DEFINE_GUIDSTRUCT_HX(CLSID_ProcessingComponentB2, "7CC816C7-B154-4452-B7D9-8A20E923F21B");

// The callback the extension hands the partner control object; its position 4 reports a change
// of the partner's control state.
struct IEffectControlSink : public IUnknown {
    virtual HRESULT SinkSlot3() = 0;
    virtual HRESULT OnControlStateChanged(LONG flag) = 0;
    virtual HRESULT SinkSlot5() = 0;
    virtual HRESULT SinkSlot6() = 0;
    virtual HRESULT SinkSlot7() = 0;
    virtual HRESULT SinkSlot8() = 0;
};

// The partner control object's interface, by position (0 to 2 are IUnknown's). The extension
// uses positions 4, 5, 6, 19 and 20 only.
struct IPartnerControl : public IUnknown {
    virtual HRESULT Reserved3() = 0;
    virtual HRESULT Start() = 0;                           // 4
    virtual HRESULT Advise(IEffectControlSink* sink) = 0;  // 5
    virtual HRESULT Unadvise() = 0;                        // 6
    virtual HRESULT Reserved7() = 0;
    virtual HRESULT Reserved8() = 0;
    virtual HRESULT Reserved9() = 0;
    virtual HRESULT Reserved10() = 0;
    virtual HRESULT Reserved11() = 0;
    virtual HRESULT Reserved12() = 0;
    virtual HRESULT Reserved13() = 0;
    virtual HRESULT Reserved14() = 0;
    virtual HRESULT Reserved15() = 0;
    virtual HRESULT Reserved16() = 0;
    virtual HRESULT Reserved17() = 0;
    virtual HRESULT Reserved18() = 0;
    virtual HRESULT GetState(LONG* state) = 0;  // 19
    virtual HRESULT SetState(LONG state) = 0;   // 20
};
