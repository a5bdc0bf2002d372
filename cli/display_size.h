// The size of the primary display, asked of the X server through XCB and RandR.
#pragma once

namespace zenfo {

struct DisplaySize {
    int Width = 1024;  // what an album gets without a display
    int Height = 768;
};

// The size of the primary monitor of the X display named display (e.g. ":0"; null or empty: no
// display). Without a primary monitor, the first monitor (or active CRTC); without RandR, the
// whole X screen; without a display or when it cannot be reached, 1024 x 768.
DisplaySize PrimaryDisplaySize(const char* display);

}  // namespace zenfo
