// A job sent while it is captured: the capture thread publishes how far the job's file is
// written and when the job has ended; a sending thread of its own waits for those octets and
// streams them to the server. The job's file stays its safe copy: a stream that fails leaves
// the job to be sent from the file as any other.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class JobStream {
public:
    // How much of the job may be sent.
    struct Progress {
        uint64_t ready = 0;   // octets of the file that may be sent
        bool ended = false;   // the capture is over: `ready` is the whole job
        bool failed = false;  // the job could not be stored whole: the stream is to stop
    };

    JobStream() = default;
    JobStream(const JobStream&) = delete;
    JobStream& operator=(const JobStream&) = delete;
    // Stops a sender still running (as if the job had failed) and waits for it.
    ~JobStream();

    // Runs `send` on a thread of its own; its result is the stream's status.
    void Start(std::function<uint16_t()> send);
    // Capture side: `ready` octets may be sent; `ended` once the job is whole, `failed` once it
    // cannot be stored whole. Wakes the sender only when something changed.
    void Publish(uint64_t ready, bool ended, bool failed);
    // Sender side: waits until more than `sent` octets may be sent, or the job ended or failed.
    // Returns what is known then.
    Progress WaitBeyond(uint64_t sent);
    // Waits for the sender to end. Returns its status.
    uint16_t Join();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    Progress progress_;
    uint64_t published_ = 0;  // the last `ready` published (capture side only)
    std::thread sender_;
    uint16_t status_ = 0;
};
