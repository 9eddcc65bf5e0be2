// displayPixels: the installer's pixel sizes are given for 96 DPI; the program is system-DPI-aware (its manifest),
// so whatever it draws in pixels is scaled to the display's DPI. Any thread; no state of its own.
#pragma once

// `pixels` at 96 DPI scaled to the screen's DPI, rounded to the nearest pixel (unchanged at 96 DPI).
int displayPixels(int pixels);
