#pragma once
// Stand-in for the common controls: the trackbar's messages and styles.

#include "windows.h"

#define TRACKBAR_CLASSA "msctls_trackbar32"

#define TBS_BOTH 0x0008
#define TBS_NOTICKS 0x0010

#define TBM_GETPOS (WM_USER)
#define TBM_SETPOS (WM_USER + 5)

void InitCommonControls();
