// The device handler library's part in the program's start: its classes in the handler
// factory's creation table.
#pragma once

// Registers the volume, setting and sampling-rate panels' classes, the information dialog's and
// the message box, ENC note and welcome dialogs' handlers by class name, and the setting panels'
// default writer. Called once on the GUI thread before the first panel is built.
void RegisterDeviceHandlers();
