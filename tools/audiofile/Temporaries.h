// The temporary files and folders a tool makes while it runs (a file under its final name's
// temporary name, a scratch system root). Each one is removed by the code that made it when the
// run ends or fails; those still registered here are also removed when the tool is stopped by
// SIGINT, SIGTERM or SIGHUP: the tool ends as the signal ends it, and a child it leaves removes
// them once the tool is gone (so that none of its threads makes them again meanwhile).
#pragma once

#include <string>

// Takes the three signals over for the whole process: called at the start of main, before any
// thread starts (every thread then leaves them to one watching thread). A child the tool forks
// gets the signals back.
void RemoveTemporariesOnSignals();

// `path` (a file or a folder, with everything in it) is removed should a signal stop the tool.
// Registered before the file is made (a name of the process's own), or as it is made
// (MakeTemporaryFolder).
void AddTemporary(const std::string& path);
// The tool removed it, or gave it its final name.
void DropTemporary(const std::string& path);

// A new folder PREFIX-XXXXXX in the system's temporary folder (TMPDIR), registered as it is
// made; empty when none can be made.
std::string MakeTemporaryFolder(const std::string& prefix);
