// What the sheet animation is doing, for tests: whether one runs, on which
// page, and how many frames it has advanced.
#pragma once

#include <windows.h>

bool sheetAnimationRunning();
HWND sheetAnimationPage();
int sheetAnimationFrame();
