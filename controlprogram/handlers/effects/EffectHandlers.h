// The effect handler library's part in the program's start: its classes in the handler
// factory's creation table and its default writers in the driver link's list.
#pragma once

// Registers the classes of this library (CAGCHandler, the equaliser and karaoke families) by
// class name and their default writers by feature ("EQ", "Karaoke", the microphone karaoke
// writer). Called once on the GUI thread before the first panel is built.
void RegisterEffectHandlers();
