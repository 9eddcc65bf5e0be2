// The names of the Torvix Player control, defined once for the control itself (its registration, its class factory)
// and for the Internet Explorer installer (its install, its registration table and the removal of earlier
// installations). Macros where they are joined with other literals. Header only, with no Windows header, so the
// control's DLL and the build scripts can read it too.
#pragma once

#define TORVIX_CLSID "{5C20D7A6-94E2-11D2-B1F3-0060970C2E17}"
#define TORVIX_TYPELIB "{5C20D7A0-94E2-11D2-B1F3-0060970C2E17}"
#define TORVIX_INTERFACE "{5C20D7A5-94E2-11D2-B1F3-0060970C2E17}"

#define TORVIX_PLAYER_NAME "Torvix Player"
#define TORVIX_PROGID "Brannic.Torvix Player.1"
#define TORVIX_INDEPENDENT_PROGID "Brannic.Torvix Player"

// Below it, one key per control file: the whole path with forward slashes.
constexpr const char* kModuleUsagePrefix = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ModuleUsage\\";
constexpr const char* kSharedDllsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
