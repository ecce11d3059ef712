// ".hsx" settings files: arbitrary bytes as a file, imported into a settings stream (sources 0
// and 1) and into a store for the headset's tuning values (source 3, the float arrays), then
// written out again. Afterwards every stored array is read into a buffer of exactly its stored
// count, so a block smaller than its count is caught, and the marks stay within their sets.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "mac/common/Log.h"
#include "mac/settings/HsxFile.h"
#include "mac/settings/HvSetStream.h"

namespace {

const std::string& FuzzFilePath() {
    // Built once per process; the process id in the name keeps fuzzers running side by side from
    // overwriting each other's input.
    static const std::string path = "/tmp/hx_fuzz_mac_hsx_" + std::to_string(getpid()) + ".hsx";
    return path;
}

// Aborts at the first mismatch, so that the fuzzer keeps the input as a crash. Settings that are
// not arrays fall through to the default case and are not read.
void CheckBank(HalvionSettings::CSettingsBank& bank) {
    for (uint32_t index = 0; index < kHvSet_Count; ++index) {
        const EHalvionSetting id = static_cast<EHalvionSetting>(index);
        const SettingTraits& row = HalvionSettings::CSettingsBank::s_traitsList[id];
        // A row with state 0 is passed over before its type is looked at.
        if (row.bState == 0) {
            continue;
        }
        const size_t count = bank.StoredCount(id);
        switch (row.eType) {
            case eHvTypeFloatArray: {
                std::vector<float> buffer(count);
                FloatArray array{buffer.data(), count};
                // nCount goes in as the buffer's capacity and must come back as the stored count.
                // For a count of 0 the vector may hand over a null pointer, and the read must
                // still succeed.
                if (bank.RWOperation(id, array, false) != eResult_NoError ||
                    array.nCount != count) {
                    std::abort();
                }
                break;
            }
            case eHvTypeByteArray: {
                std::vector<unsigned char> buffer(count);
                ByteArray array{buffer.data(), count};
                if (bank.RWOperation(id, array, false) != eResult_NoError ||
                    array.nCount != count) {
                    std::abort();
                }
                break;
            }
            case eHvTypeTcharArray: {
                // One byte more than the count, for the terminator: a count of 5 gives 6 bytes,
                // nCount says 5, and buffer[5] must be zero after the read.
                std::vector<char> buffer(count + 1);
                TcharArray text{buffer.data(), count};
                if (bank.RWOperation(id, text, false) != eResult_NoError || buffer[count] != '\0') {
                    std::abort();
                }
                break;
            }
            default:
                break;
        }
    }
    for (uint32_t device = 0; device < kHvDeviceCount; ++device) {
        for (uint32_t cls = 0; cls < kHvClassCount; ++cls) {
            const EHalvionSetting next = bank.GetNextModified(
                EHalvionSettingDevice(device), EHalvionSettingClass(cls), EHalvionSetting(0));
            // kHvSet_Count means that nothing was found, and it must be ruled out first because it
            // is no valid index into the traits. Only the one setting returned for each device and
            // class pair is checked.
            if (next != kHvSet_Count &&
                (HalvionSettings::CSettingsBank::s_traitsList[next].eDevice != device ||
                 HalvionSettings::CSettingsBank::s_traitsList[next].eClass != cls)) {
                std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Common::CLogSettings::GetSingleton().SetLevel(Common::eLogLevel_None);
    std::FILE* file = std::fopen(FuzzFilePath().c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, file);
    // Closing flushes the bytes, so the imports below see the whole input; an empty input still
    // leaves an empty file to import.
    std::fclose(file);

    CHvSetStream stream;
    // The import's result is not looked at: whether the file is taken or refused, the bank must
    // pass the check.
    stream.ImportSettings(FuzzFilePath().c_str());
    CheckBank(*stream.GetSettingsBase()->GetSettingsBank());

    CHvSetBase device;
    device.ImportSettings(FuzzFilePath().c_str(), eHvSourceDevice);
    CheckBank(*device.GetSettingsBank());

    HalvionSettings::CHsxFileWriter_Mac writer;
    SettingsMask all;
    // With every bit set, the mask holds no setting back from the writer.
    all.set();
    writer.WriteSettings(device.GetSettingsBank(), eHvSourceDevice, all);
    writer.WriteSettings(stream.GetSettingsBase()->GetSettingsBank(), eHvSourceGeneralAndUser, all);
    std::remove(FuzzFilePath().c_str());
    return 0;
}
