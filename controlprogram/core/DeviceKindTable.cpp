/*
 * Supplies the fixed table of device kinds and the attribute names for endpoints and properties.
 * The table is built on the first GetDeviceKindTable call and owns its strings until the process
 * ends, so callers must not free them.
 */
#include "controlprogram/core/DeviceKindTable.h"

// Code that writes attributes picks these names by index, so a change of order must be made there
// too.
const char16_t* const kEndpointAttributeNames[kEndpointAttributeCount] = {u"Name", u"DataFlow"};
const char16_t* const kPropertyAttributeNames[kPropertyAttributeCount] = {
    u"Name", u"Value", u"UIName", u"ValueType", u"Args", u"ArgsType"};

// Clearing the pointers makes a second call on the same record harmless.
void DestroyWStringPair(DeviceKindRecord* record) {
    delete record->pName;
    delete record->pFlow;
    record->pName = nullptr;
    record->pFlow = nullptr;
}

namespace {

struct DeviceKindTableHolder {
    DeviceKindRecord records[kDeviceKindCount];
    DeviceKindTableHolder() {
        // There must be exactly kDeviceKindCount rows: more do not compile, and fewer would hand a
        // null name to the string constructor. Kinds 4 and 104 share the name "SPDIF" and differ
        // only in flow.
        static const struct {
            int kind;
            const char16_t* name;
            const char16_t* flow;
        } rows[kDeviceKindCount] = {{12, u"SpeakersQuarter", u"Out"},
                                    {1, u"Speakers", u"Out"},
                                    {4, u"SPDIF", u"Out"},
                                    {2, u"Mic", u"In"},
                                    {10, u"DesktopMic", u"In"},
                                    {3, u"Line", u"In"},
                                    {104, u"SPDIF", u"In"},
                                    {7, u"Headphone", u"Out"},
                                    {8, u"StereoMix", u"In"},
                                    {5, u"Aux", u"Out"},
                                    {6, u"CDPlayer", u"Out"},
                                    {9, u"HDMI", u"Out"}};
        for (int i = 0; i < kDeviceKindCount; ++i)
            records[i] = {rows[i].kind, new std::u16string(rows[i].name),
                          new std::u16string(rows[i].flow)};
    }
    ~DeviceKindTableHolder() {
        for (auto& r : records)
            DestroyWStringPair(&r);
    }
};

}  // namespace

const DeviceKindRecord* GetDeviceKindTable() {
    static DeviceKindTableHolder table;
    return table.records;
}
