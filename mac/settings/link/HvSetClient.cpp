/*
 * Applies settings received from another process to a local bank and to a list of further banks,
 * and reads VU levels and liveness back from them. A setter checks the value against the local
 * bank's type and limits, remembers it, then writes it to every bank. The remembered values are
 * replayed onto banks added later, so these catch up with what they missed. One mutex guards the
 * bank pointers, the remembered values and the application name, and the private helpers rely on
 * their callers holding it.
 */
#include "mac/settings/link/HvSetClient.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "mac/common/Log.h"

namespace {

// clang-format off
const NSMethod kHvSetClientMethods[] = {
    NSMethodRow<&CHvSetClient::isAlive>("isAlive"),
    NSMethodRow<&CHvSetClient::SetSetting_withBoolValue>("SetSetting:withBoolValue:"),
    NSMethodRow<&CHvSetClient::SetSetting_withLongValue>("SetSetting:withLongValue:"),
    NSMethodRow<&CHvSetClient::SetSetting_withFloatValue>("SetSetting:withFloatValue:"),
    NSMethodRow<&CHvSetClient::SetSetting_withStringValue>("SetSetting:withStringValue:"),
    NSMethodRow<&CHvSetClient::getVuMeterChannel_energy>("getVuMeterChannel:energy:"),
    NSMethodRow<&CHvSetClient::getVuMeterArray>("getVuMeterArray:"),
    NSMethodRow<&CHvSetClient::Load3DBase>("Load3DBase:"),
    NSMethodRow<&CHvSetClient::SetApplicationName>("SetApplicationName:"),
};
// clang-format on

// The longest string setting a client takes from another process.
constexpr uint64_t kMaxIncomingString = 64 * 1024;

}  // namespace

// Selectors exist only for the methods in the table above; adding and removing banks is not among
// them and stays with C++ callers.
NS_DEFINE_CLASS_METHODS(CHvSetClient, NSObject, "TervelAudioPlugin_CHvSetClient",
                        kHvSetClientMethods)

void CHvSetClient::InitHalvionLocalSettings(CHvSetStreamBank* bank) {
    // Until a bank is set here, CheckIncoming refuses every setting, so nothing is written or
    // remembered. A null argument leaves the current bank in place.
    if (!bank) {
        return;
    }
    bank->ImportSettings();
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_plocalHalvionSettings = bank;
}

void CHvSetClient::AddHalvionSettings(CHvSetStreamBank* bank) {
    if (!bank) {
        return;
    }
    // The import runs before the lock is taken, so setters are not held up by it.
    bank->ImportSettings();
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The shared file holds the last save: what this client received since then comes on top.
    for (SReceived& setting : m_received) {
        Apply(bank, setting);
    }
    // Replay and listing share one hold of the lock. A setting that arrives before it is in
    // m_received, and one that arrives after it finds the bank in the list, so none falls between.
    m_apSettingsList.push_back(bank);
}

// Removes one entry, the latest added; a bank listed twice stays listed once, and an unknown one
// changes nothing.
void CHvSetClient::DeleteHalvionSettings(CHvSetStreamBank* bank) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto it = std::find(m_apSettingsList.rbegin(), m_apSettingsList.rend(), bank);
    if (it != m_apSettingsList.rend()) {
        // A reverse iterator's base() lies one past its element, hence the next(). In {A, B, A}
        // the search for A stops at index 2, it.base() is index 3 and next(it).base() is index 2.
        m_apSettingsList.erase(std::next(it).base());
    }
}

// The local bank is not counted.
size_t CHvSetClient::BankCount() const {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_apSettingsList.size();
}

// One live stream in any bank is enough. Each bank gets a fresh flag, so an answer cannot carry
// over from the one before.
bool CHvSetClient::isAlive() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    bool any = false;
    if (m_plocalHalvionSettings) {
        bool alive = false;
        m_plocalHalvionSettings->IsStreamAlive(alive);
        any = any || alive;
    }
    for (CHvSetStreamBank* bank : m_apSettingsList) {
        bool alive = false;
        bank->IsStreamAlive(alive);
        any = any || alive;
    }
    return any;
}

// Gate for the setters, called with the lock held. Success also guarantees that the local bank
// exists, which WriteEverywhere depends on. Bool and string settings pass ranged as false, and
// their value is then ignored.
EResult CHvSetClient::CheckIncoming(int32_t id, EHalvionSettingType type, double value,
                                    bool ranged) {
    static const char* const kFunction = "-[TervelAudioPlugin_CHvSetClient SetSetting:]";
    // The bounds come first because the id is cast to the enum and used for bank lookups
    // afterwards.
    if (id < 0 || id >= static_cast<int32_t>(kHvSet_Count)) {
        return Common::NewError(kFunction, eResult_OutOfBounds, "Setting id %d is out of range",
                                id);
    }
    const EHalvionSetting setting = static_cast<EHalvionSetting>(id);
    EHalvionSettingType actual = eHvTypeBool;
    if (!m_plocalHalvionSettings ||
        m_plocalHalvionSettings->ReadSettingType(setting, actual) != eResult_NoError ||
        actual != type) {
        return Common::NewError(kFunction, eResult_OutOfBounds,
                                "Setting %d is not of the type given", id);
    }
    if (!ranged) {
        return eResult_NoError;
    }
    // NaN compares false with both limits and would slip through the range test below.
    if (!std::isfinite(value)) {
        return Common::NewError(kFunction, eResult_OutOfBounds,
                                "Setting %d: the value is not a number", id);
    }
    double low = 0, high = 0;
    if (type == eHvTypeLong) {
        long lo = 0, hi = 0;
        m_plocalHalvionSettings->ReadMinSetting(setting, lo);
        m_plocalHalvionSettings->ReadMaxSetting(setting, hi);
        low = static_cast<double>(lo);
        high = static_cast<double>(hi);
    } else {
        float lo = 0, hi = 0;
        m_plocalHalvionSettings->ReadMinSetting(setting, lo);
        m_plocalHalvionSettings->ReadMaxSetting(setting, hi);
        low = lo;
        high = hi;
    }
    // Both limits are allowed values: with 0 to 10, 10 passes and 11 is refused. If the bank
    // reports a minimum above its maximum, the range is not enforced.
    if (low <= high && (value < low || value > high)) {
        return Common::NewError(kFunction, eResult_OutOfBounds,
                                "Setting %d: the value is out of range", id);
    }
    return eResult_NoError;
}

// Keeps one entry per id, so a newer value replaces the older one and a replay writes each setting
// once. A new entry has only id and type; the caller stores the value at once, under the same
// lock, since a later append may move the entries.
CHvSetClient::SReceived& CHvSetClient::Remember(EHalvionSetting id, EHalvionSettingType type) {
    for (SReceived& setting : m_received) {
        if (setting.id == id) {
            return setting;
        }
    }
    m_received.push_back(SReceived{id, type});
    return m_received.back();
}

// The type selects which member holds the value; a type not listed writes nothing.
void CHvSetClient::Apply(CHvSetStreamBank* bank, SReceived& setting) {
    switch (setting.type) {
        case eHvTypeBool:
            bank->WriteSetting(setting.id, setting.b);
            break;
        case eHvTypeLong:
            bank->WriteSetting(setting.id, setting.l);
            break;
        case eHvTypeFloat:
            bank->WriteSetting(setting.id, setting.f);
            break;
        case eHvTypeTcharArray: {
            // The array points into the remembered text itself, which is why setting is not const.
            // Its size leaves out the NUL that std::string keeps after the last character.
            TcharArray array{setting.text.data(), setting.text.size()};
            bank->WriteSetting(setting.id, array);
            break;
        }
        default:
            break;
    }
}

// A failing bank does not stop the others, and the last failure is returned. If the local write
// succeeds, the first listed bank fails and the second succeeds, the caller gets the first bank's
// error.
template <class T>
int32_t CHvSetClient::WriteEverywhere(int32_t id, T value) {
    const EHalvionSetting setting = static_cast<EHalvionSetting>(id);
    EResult code = m_plocalHalvionSettings->WriteSetting(setting, value);
    for (CHvSetStreamBank* bank : m_apSettingsList) {
        const EResult r = bank->WriteSetting(setting, value);
        if (r != eResult_NoError) {
            code = r;
        }
    }
    return code;
}

int32_t CHvSetClient::SetSetting_withBoolValue(int32_t id, bool value) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (EResult r = CheckIncoming(id, eHvTypeBool, 0, false); r != eResult_NoError) {
        return r;
    }
    // Remembered before the write and regardless of its result, so a bank added later still
    // receives the value.
    Remember(static_cast<EHalvionSetting>(id), eHvTypeBool).b = value;
    return WriteEverywhere(id, value);
}

int32_t CHvSetClient::SetSetting_withLongValue(int32_t id, long value) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (EResult r = CheckIncoming(id, eHvTypeLong, static_cast<double>(value), true);
        r != eResult_NoError) {
        return r;
    }
    Remember(static_cast<EHalvionSetting>(id), eHvTypeLong).l = value;
    return WriteEverywhere(id, value);
}

int32_t CHvSetClient::SetSetting_withFloatValue(int32_t id, float value) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (EResult r = CheckIncoming(id, eHvTypeFloat, value, true); r != eResult_NoError) {
        return r;
    }
    Remember(static_cast<EHalvionSetting>(id), eHvTypeFloat).f = value;
    return WriteEverywhere(id, value);
}

int32_t CHvSetClient::SetSetting_withStringValue(int32_t id, NSByteRun value) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (EResult r = CheckIncoming(id, eHvTypeTcharArray, 0, false); r != eResult_NoError) {
        return r;
    }
    // The write copies nCount + 1 bytes: they must all have come, the last a NUL.
    const auto* bytes = static_cast<const char*>(value.bytes);
    // The count includes the NUL: "abc" must come as 4 bytes, and the longest text accepted is
    // 65536 characters in 65537 bytes. The null and zero tests come first because the last byte is
    // read at count - 1.
    if (!bytes || value.count == 0 || value.count > kMaxIncomingString + 1 ||
        bytes[value.count - 1] != '\0') {
        return Common::NewError("-[TervelAudioPlugin_CHvSetClient SetSetting:withStringValue:]",
                                eResult_OutOfBounds,
                                "The text of setting %d does not end where its count says", id);
    }
    SReceived& received = Remember(static_cast<EHalvionSetting>(id), eHvTypeTcharArray);
    received.text.assign(bytes, value.count - 1);
    // The banks are given a copy through a writable pointer, so the remembered text stays as
    // received whatever a write does with its buffer.
    std::string text = received.text;
    TcharArray array{text.data(), text.size()};
    return WriteEverywhere(id, array);
}

// Gives the highest level among the banks: a local -20 with listed banks at -30 and -6 yields -6.
// A listed bank whose read fails does not take part. On the early return energy is left untouched.
int32_t CHvSetClient::getVuMeterChannel_energy(int32_t id, float* energy) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (id < 0 || id >= static_cast<int32_t>(kHvSet_Count) || !m_plocalHalvionSettings) {
        return eResult_OutOfBounds;
    }
    const EHalvionSetting setting = static_cast<EHalvionSetting>(id);
    float best = 0;
    EResult code = m_plocalHalvionSettings->ReadSetting(setting, best);
    for (CHvSetStreamBank* bank : m_apSettingsList) {
        float level = 0;
        code = bank->ReadSetting(setting, level);
        if (code == eResult_NoError && level > best) {
            best = level;
        }
    }
    if (energy) {
        *energy = best;
    }
    return code;
}

// Answers one level per id in the same order. An element that is not a number, or an id out of
// range, yields 0 so that later positions still match. The lock is taken anew for each id, so a
// setting may change between two levels. Null ids give an empty array.
NSRef<NSArray> CHvSetClient::getVuMeterArray(NSArray* ids) {
    NSRef<NSMutableArray> levels = NSMutableArray::array();
    const NSUInteger count = ids ? ids->count() : 0;
    for (NSUInteger i = 0; i < count; ++i) {
        const NSNumber* id = NSDynamicCast<NSNumber>(ids->objectAtIndex(i));
        float level = 0;
        if (id) {
            getVuMeterChannel_energy(id->intValue(), &level);
        }
        levels->addObject(NSNumber::numberWithFloat(level));
    }
    return levels;
}

int32_t CHvSetClient::Load3DBase(NSByteRun) {
    return eResult_NoError;
}

void CHvSetClient::SetApplicationName(NSString* name) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Copies the text, so later changes to a mutable string passed in don't show here; null clears
    // the name.
    m_pstrappName = name ? NSString::stringWithString(name) : nullptr;
}
