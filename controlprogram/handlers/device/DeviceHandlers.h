// The device handler library's part in the program's start: its classes in the handler
// factory's creation table.
#pragma once

// Registers the volume panels' classes and the message box, ENC note and welcome dialogs'
// handlers by class name. Called once on the GUI thread before the first panel is built. The
// volume panels have no default writers.
void RegisterDeviceHandlers();
