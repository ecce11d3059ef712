// ".hsx" settings files: an XML document of one element per setting, named after the setting,
// under "GenericAPOSettings" / "Settings". The generic reader and writer know the document; the
// Mac classes move values between it and a settings bank.
#pragma once

#include <tinyxml.h>

#include "mac/common/Result.h"
#include "mac/settings/SettingsBank.h"

namespace HalvionSettings {

// Settings files are small; anything larger is refused before it is read.
inline constexpr long kMaxSettingsFileBytes = 1024L * 1024L;

class CHsxFileReader {
public:
    CHsxFileReader();
    virtual ~CHsxFileReader();
    CHsxFileReader(const CHsxFileReader&) = delete;
    CHsxFileReader& operator=(const CHsxFileReader&) = delete;

    // Reads and parses the whole file: 6 when it cannot be opened, is too large, is not XML or
    // has no element; 5 when fewer bytes arrive than its size.
    EErrorHolder OpenFile(const char* path);
    // The root's first child element called `name`: 12 before a file is open, 14 when missing.
    EErrorHolder GetXmlElement(const char* name, TiXmlHandle* element);
    // A copy of the "Value" attribute, else of the text of the first "Value" child element;
    // the caller frees it with SysMem::Free. 14 when there is neither.
    EErrorHolder GetValue(TiXmlElement* element, char** text);
    // The value text Base64-decoded (the caller frees it); no buffer and size 0 when it is
    // missing or does not decode.
    EErrorHolder ParseElementValue_ByteArray(TiXmlElement* element, unsigned char** bytes,
                                             unsigned long* size);

protected:
    bool m_bOpened;
    char* m_pBuffer;
    TiXmlDocument m_document;
    TiXmlElement* m_pRoot;
};

class CHsxFileWriter {
public:
    CHsxFileWriter();
    virtual ~CHsxFileWriter();
    CHsxFileWriter(const CHsxFileWriter&) = delete;
    CHsxFileWriter& operator=(const CHsxFileWriter&) = delete;

    void SerializeElement(TiXmlElement* parent, const char* name, char* text);
    void SerializeElement_ByteArray(TiXmlElement* parent, const char* name, unsigned char* data,
                                    unsigned long size);
    // 5 when the file cannot be created, 7 when saving fails.
    EErrorHolder WriteFile(const char* path);

protected:
    TiXmlDocument m_document;
    TiXmlElement* m_pRoot;
    TiXmlElement* m_pSettings;
};

class CHsxFileReader_Mac : public CHsxFileReader {
public:
    // Writes every setting of `source` found in the open document into the bank and sets its
    // bit in `loaded`.
    EErrorHolder ReadSettings(CSettingsBank* bank, EHalvionSettingSource source,
                              SettingsMask* loaded);
};

class CHsxFileWriter_Mac : public CHsxFileWriter {
public:
    // Fills "Settings" with the settings of `source` in `mask`, read from the bank.
    EErrorHolder WriteSettings(CSettingsBank* bank, EHalvionSettingSource source,
                               SettingsMask mask);
};

}  // namespace HalvionSettings
