// The process's console beside the video services: the beep, and the information segments,
// of which only the process type is given (detached when standard output is not a terminal).
#pragma once
#include "platform/os2types.h"

// The global information segment: nothing of it is used.
struct GINFOSEG {
    ULONG time = 0;
};

// The local information segment: the process's type.
struct LINFOSEG {
    USHORT pidCurrent = 0;
    BYTE typeProcess = 0;
};

constexpr BYTE PT_FULLSCREEN = 0;
constexpr BYTE PT_DETACHED = 4;

// Beeps on the terminal (BEL on standard output when that is a terminal); the frequency is
// the terminal's own. Returns 0.
USHORT DosBeep(USHORT frequency, USHORT duration);

// Points `global` and `local` at the process's information segments. Returns 0.
USHORT DosGetInfoSeg(GINFOSEG** global, LINFOSEG** local);
