// The setup commands around the Config record: reading it at start-up,
// saving and loading setup files, showing the configuration, and reopening
// the port with a record's line settings.
#pragma once
#include <cstdint>
#include <string>

#include "mordax/config/config.h"

// Start-up: the record from the file, or the defaults when it does not exist;
// a file that exists but cannot be read ends the program.
Config LoadConfig(const std::string& name);
// The record as the running settings make it up.
Config AssembleConfig();
void SaveSetup();
void LoadSetup();
void DisplaySetup();
// Closes the port and opens it again with the record's line settings.
void ReopenPort(const Config& c);
void SetDialMode(uint8_t mode);
// Makes a missing transfer directory, and says so on the message line.
void PrepareTransferDir();
// The names remembered for Save setup and Load setup (empty at start).
void ForgetSetupNames();
