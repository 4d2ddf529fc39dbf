// The hand-over between the capture of a job and the thread that streams it.
#include "monitor/stream.h"

#include <utility>

JobStream::~JobStream()
{
    if (sender_.joinable()) {
        Publish(published_, true, true);
        sender_.join();
    }
}

void JobStream::Start(std::function<uint16_t()> send)
{
    sender_ = std::thread([this, send = std::move(send)] { status_ = send(); });
}

void JobStream::Publish(uint64_t ready, bool ended, bool failed)
{
    // Most stores leave the file as far written as before: no lock is taken for them.
    if (ready == published_ && !ended && !failed)
        return;
    published_ = ready;
    {
        std::lock_guard held(lock_);
        if (ready == progress_.ready && ended == progress_.ended && failed == progress_.failed)
            return;
        progress_ = {ready, ended, failed};
    }
    changed_.notify_one();
}

JobStream::Progress JobStream::WaitBeyond(uint64_t sent)
{
    std::unique_lock held(lock_);
    changed_.wait(held, [&] { return progress_.ready > sent || progress_.ended || progress_.failed; });
    return progress_;
}

uint16_t JobStream::Join()
{
    if (sender_.joinable())
        sender_.join();
    return status_;
}
