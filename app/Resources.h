// The program's compiled-in resources: its main icon "MAINICON" (16, 32 and 48 pixels: a
// small landscape picture and an arrow into a sheet marked PNG) and the cursor
// "HANDPOINT" (32 by 32, monochrome, a hand whose index finger points up; hot spot at the
// fingertip, column 7, row 1). Both are our own drawings, made here in code.
#pragma once

#include "platform/ui/Win.h"

// Puts both into the program module's resource table, to be drawn the first time their
// pixels are asked for; later calls do nothing.
void RegisterProgramResources();

// The program's icon at `size` × `size` pixels, 0xAARRGGBB. 16, 32 and 48 are the pictures
// the program carries; larger sizes (for the icon theme an install fills) scale the design
// of 48 pixels.
ui::TIconImage DrawProgramIcon(int size);
