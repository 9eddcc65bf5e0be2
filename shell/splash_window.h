// The splash window "TorvixInstaller": covers the desktop behind every dialog, painted with a blue-to-black gradient,
// the shadowed title and, while the archive loads, a wait notice. Created and owned by WinMain; never destroyed
// explicitly (it ends with the process). Main thread only: its messages are dispatched by the dialogs' modal loops.
#pragma once

#include <windows.h>

// Read by the painting; set from program start until the archive has loaded.
extern bool showWaitNotice;
// Created at WM_CREATE (50 pixels high at 96 DPI, scaled to the display's) and kept for the life of the process.
extern HFONT splashFont;
// Set once the user has asked to close the splash: the running dialog is asked to close and no further one starts.
extern bool splashCloseRequested;

LRESULT CALLBACK splashWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Registers the class "TorvixInstaller"; false when the platform refuses.
bool registerSplashClass(HINSTANCE instance);
// Creates the splash over the desktop's client rectangle; null on failure.
HWND createSplashWindow(HINSTANCE instance);
// Paints the splash into `dc` for the client rectangle `client` (the body of WM_PAINT).
void paintSplash(HDC dc, const RECT& client);
