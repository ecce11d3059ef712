// What the skin library asks of the program that hosts it: the program fills this in at start
// (tests fill in their own), so the library never links the program's core.
#pragma once

#include <string>

class ISkinHost {
public:
    // A skin file name resolved against the skin folder (drive paths and "" unchanged).
    virtual std::u16string MakeSkinPath(const std::u16string& name) = 0;
    // A shown text through the language dictionary ("ml_" keys; others unchanged).
    virtual std::u16string TranslateText(const std::u16string& text) = 0;

protected:
    ~ISkinHost() = default;
};

// The host in use; without one set, a host that returns every name and text unchanged.
ISkinHost* GetSkinHost();
void SetSkinHost(ISkinHost* host);
