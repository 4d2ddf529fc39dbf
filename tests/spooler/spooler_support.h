// Adding jobs to the stand-in spooler of the test's machine (ETC set) in-process.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "spooler/pmspl.h"
#include "spooler/store.h"

namespace spoolertest {

// Adds a job to `queue`. Returns its identifier.
inline USHORT AddJob(const std::string& queue, const std::string& owner = "joe", const std::string& document = "",
                     ULONG size = 0, USHORT status = 0)
{
    SpoolJob job;
    job.queue = queue;
    job.owner = owner;
    job.document = document;
    job.size = size;
    job.status = status;
    EXPECT_EQ(AddSpoolJob(job), NO_ERROR);
    return job.id;
}

}  // namespace spoolertest
