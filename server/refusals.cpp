// The shared tally of refused connections and its console lines.
#include "server/refusals.h"

#include <pthread.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process.h"
#include "server/messages.h"

namespace {

// One run of refusals of an address for a cause.
struct RefusalRow {
    bool used = false;
    sock::Address address;
    RefusalCause cause = RefusalCause::NotAllowed;
    uint64_t count = 0;     // refusals in the run
    uint64_t said = 0;      // of them, those the console has counted
    int64_t firstMs = 0;    // when the run began
    int64_t lastMs = 0;     // the last refusal
    int64_t saidMs = 0;     // the console's last line about the run
};

struct RefusalTable {
    pthread_mutex_t lock;  // process-shared and robust: a worker killed holding it loses nothing
    RefusalRow rows[kRefusalRows];
};

RefusalTable* table = nullptr;  // this server's, once shared

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char* CauseText(RefusalCause cause)
{
    return cause == RefusalCause::NotAllowed ? "not in Allow=" : "too many connections from it at once";
}

// The row of `address` and `cause`, or a free one (marked used), or null when all are taken.
RefusalRow* RowFor(const sock::Address& address, RefusalCause cause, bool& fresh)
{
    RefusalRow* free = nullptr;
    for (RefusalRow& row : table->rows) {
        if (row.used && row.cause == cause && row.address == address) {
            fresh = false;
            return &row;
        }
        if (!row.used && free == nullptr)
            free = &row;
    }
    if (free != nullptr) {
        *free = RefusalRow {};
        free->used = true;
        free->address = address;
        free->cause = cause;
    }
    fresh = true;
    return free;
}

}  // namespace

void ShareRefusalTable()
{
    if (table != nullptr)
        return;
    table = &MakeShared<RefusalTable>();
    InitSharedLock(table->lock);
}

void SayRefusal(const sock::Address& address, RefusalCause cause)
{
    bool first = true;
    if (table != nullptr) {
        SharedLockHeld held(table->lock);
        sock::Address client = address;
        client.port = 0;
        if (RefusalRow* row = RowFor(client, cause, first)) {
            const int64_t now = NowMs();
            if (first)
                row->firstMs = row->saidMs = now;
            row->count += 1;
            row->said += first ? 1 : 0;
            row->lastMs = now;
        }
    }
    if (first)
        vant_log(LogPriority::Warning, "Connection from %s refused: %s.\n", sock::AddressText(address).c_str(),
                 CauseText(cause));
}

void SumRefusals(const ServerSettings& settings, bool ending)
{
    if (table == nullptr)
        return;
    std::vector<std::string> lines;  // said once the table is let go
    {
        SharedLockHeld held(table->lock);
        const int64_t now = NowMs();
        for (RefusalRow& row : table->rows) {
            if (!row.used)
                continue;
            const std::string who = sock::AddressText(row.address);
            if (ending || now - row.lastMs >= settings.refusalQuietMs) {
                if (row.count > 1)
                    lines.push_back("vant: refusals of " + who + " (" + CauseText(row.cause) + ") ended: " +
                             std::to_string(row.count) + " connections in " +
                                    std::to_string((row.lastMs - row.firstMs + 999) / 1000) + " s\n");
                row.used = false;
            } else if (row.count > row.said && now - row.saidMs >= settings.refusalSummaryMs) {
                lines.push_back("vant: " + std::to_string(row.count - row.said) + " more connections from " + who +
                                " refused (" + CauseText(row.cause) + ") in " +
                                std::to_string((now - row.saidMs + 500) / 1000) + " s\n");
                row.said = row.count;
                row.saidMs = now;
            }
        }
    }
    for (const std::string& line : lines)
        vant_log(LogPriority::Warning, "%s", line.c_str());
}
