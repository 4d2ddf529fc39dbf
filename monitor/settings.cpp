// The monitor's value: the release of the jobs it still holds.
#include "monitor/settings.h"

Monitor::~Monitor()
{
    for (KestListEntry** list : {&Pending, &Printing})
        while (*list != nullptr)
            JobPtr dropped(DelList(list, *list, nullptr));
}
