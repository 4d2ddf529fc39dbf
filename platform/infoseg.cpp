// The beep and the information segments.
#include "platform/infoseg.h"

#include <unistd.h>

// Rings the terminal's bell and hands out two static segments shared by all callers; DosGetInfoSeg
// refreshes the local one on each call and skips a null pointer.
USHORT DosBeep(USHORT /*frequency*/, USHORT /*duration*/)
{
    if (isatty(STDOUT_FILENO))
        (void)!::write(STDOUT_FILENO, "\a", 1);
    return NO_ERROR;
}

USHORT DosGetInfoSeg(GINFOSEG** global, LINFOSEG** local)
{
    static GINFOSEG globalseg;
    static LINFOSEG localseg;
    localseg.pidCurrent = static_cast<USHORT>(getpid());
    localseg.typeProcess = isatty(STDOUT_FILENO) ? PT_FULLSCREEN : PT_DETACHED;
    if (global != nullptr)
        *global = &globalseg;
    if (local != nullptr)
        *local = &localseg;
    return NO_ERROR;
}
