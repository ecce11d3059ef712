// The main window's handler. For now the factory side of it: `CreateHandler` turns a panel or
// dialog name into a new handler through the factory table (HandlerFactory.h); "MainWindow"
// goes to the class registered as "CMainHandler".
#pragma once

#include <string>

class IHandler;

class CMainHandler {
public:
    // A new handler for the panel or dialog name (owned by the caller, bound with SetPanel and
    // ended with Release), or null for a name no row matches, a class not registered or a
    // failed allocation. Names are compared case-sensitively; every call makes a new object.
    static IHandler* CreateHandler(const std::u16string& name);
};
