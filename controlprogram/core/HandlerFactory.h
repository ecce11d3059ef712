// The handler factory: a panel or dialog name to a new handler. The handler classes live in the
// effect and device handler libraries, which the core does not link: each registers a creation
// function under its class name when the program starts, and a name whose class has not been
// registered answers null like an unknown name.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

class IHandler;
class IProgramServices;

// Class name ("CSpeakerEMHandler", ...) -> a new handler of that class for the constructor
// argument (0 unless the factory's row gives one), or null. Filled on the GUI thread at start.
struct HandlerCreationTable {
    std::map<std::string, std::function<IHandler*(int argument)>> byClass;

    void Register(const std::string& className, std::function<IHandler*(int)> create) {
        byClass[className] = std::move(create);
    }
    void Clear() { byClass.clear(); }
};
HandlerCreationTable& GetHandlerCreationTable();

// The handler libraries' registration functions (`RegisterEffectHandlers`, ...), which the
// program's executable hands to the core before it runs the program; the core links none of
// them. Replaces what was given before.
using HandlerRegistration = void (*)();
void SetProgramHandlerRegistrations(std::vector<HandlerRegistration> registrations);
// The program's start-up step that fills the creation table: the core's own class
// ("CMainHandler"), then the given libraries' in their order (a later one may replace a class).
void RegisterProgramHandlers();

namespace handler_factory {

// One row of the factory: the names it matches (exact rows) or the one text a name must contain,
// the class it creates and that class's constructor argument.
struct FactoryRow {
    const char16_t* const* names;
    int nameCount;
    bool contains;
    const char* className;
    int argument;
};

// The rows in the order in which they are tested.
const FactoryRow* GetFactoryRows(int* count);

// The row a name selects (its index into the rows), or -1.
int FindFactoryRow(const std::u16string& name);

// The new handler of the row the name selects, or null (no row, class not registered, a failed
// allocation); a panel handler is handed `services` when they are given.
IHandler* CreateHandlerForName(const std::u16string& name, IProgramServices* services = nullptr);

}  // namespace handler_factory
