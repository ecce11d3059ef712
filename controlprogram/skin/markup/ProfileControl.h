// The process-wide profile controller: one parser, CProfileObject nodes, and one listener slot
// that receives the results of later loads.
#pragma once

#include <string>

#include "controlprogram/skin/markup/ProfileParser.h"

class IProfileControllerListener {
public:
    // The listener owns the root from here on.
    virtual void OnLoaded(IXmlObject* root) = 0;
    virtual void OnError(std::u16string text) = 0;

protected:
    ~IProfileControllerListener() = default;
};

class IProfileController {
public:
    virtual void SetListener(IProfileControllerListener* listener) = 0;
    virtual int Load(const WCHAR* path) = 0;
    virtual int Save(const WCHAR* path, IXmlObject* root) = 0;
    virtual IXmlObject* CreateObject() = 0;
    // Also forgets the process-wide instance.
    virtual void Release() = 0;

protected:
    ~IProfileController() = default;
};

class CProfileControl final : public IProfileController, public IProfileParserListener {
public:
    // Null only when it cannot be allocated.
    static CProfileControl* GetInstance();

    void SetListener(IProfileControllerListener* listener) override { m_pListener = listener; }
    int Load(const WCHAR* path) override;
    int Save(const WCHAR* path, IXmlObject* root) override;
    IXmlObject* CreateObject() override;
    void Release() override;

    IXmlObject* CreateObject(const WCHAR* tag) override;
    void OnParsed(IXmlObject* root) override;
    void OnError(std::u16string text) override;

    IProfileControllerListener* GetListener() const { return m_pListener; }

private:
    CProfileControl();
    ~CProfileControl();

    IProfileParser* m_pParser = nullptr;
    IProfileControllerListener* m_pListener = nullptr;
};
