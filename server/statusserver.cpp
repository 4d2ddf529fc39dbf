// The status page's HTTP server.
#include "server/statusserver.h"

#include <microhttpd.h>
#include <signal.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/privilege.h"
#include "platform/spooldir.h"
#include "server/children.h"
#include "server/messages.h"
#include "server/metrics.h"
#include "server/statusjson.h"
#include "server/statuspage.h"
#include "server/workerslots.h"
#include "socket/address.h"

namespace {

// The paths served, each with what it answers.
struct Path {
    std::string_view path;
    StatusResource resource;
};
constexpr Path kPaths[] = {
    {"/", StatusResource::Page},
    {"/status.json", StatusResource::Json},
    {"/metrics", StatusResource::Metrics},
};

// The methods served: GET, and HEAD (the same answer without its body).
constexpr std::string_view kMethods[] = {"GET", "HEAD"};
constexpr const char* kAllowedMethods = "GET, HEAD";

// What every answer says besides its body: never kept by a cache, never typed by its content,
// never framed; the page runs no script and loads nothing, whatever its text held.
constexpr std::pair<const char*, const char*> kHeaders[] = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'"},
    {"Referrer-Policy", "no-referrer"},
};

// The facts of the last look at the queue, shared by the requests while it is fresh: for
// kFactsMaxAgeMs, or kFactsLookShare times as long as the look took.
class FactsCache {
public:
    explicit FactsCache(bool workersShared, unsigned workers) : workersShared_(workersShared), workers_(workers) {}
    // Renders what `render` makes of the facts, looked at again when the last look is stale.
    // Returns it.
    template <typename Render>
    std::string Rendered(Render render)
    {
        std::lock_guard<std::mutex> held(lock_);
        const auto now = std::chrono::steady_clock::now();
        if (!taken_ || now >= freshUntil_) {
            facts_ = GatherStatusFacts();
            facts_.workers = workers_;
            if (workersShared_)
                facts_.workersBusy = ServingWorkers();
            const auto took = std::chrono::steady_clock::now() - now;
            freshUntil_ = now + std::max<std::chrono::steady_clock::duration>(std::chrono::milliseconds(kFactsMaxAgeMs),
                                                                             took * kFactsLookShare);
            taken_ = true;
        }
        return render(facts_);
    }

private:
    std::mutex lock_;
    bool workersShared_;
    unsigned workers_;
    bool taken_ = false;
    std::chrono::steady_clock::time_point freshUntil_;  // the last look answers until then
    StatusFacts facts_;
};

}  // namespace

// What the library's callbacks are handed.
struct StatusServer {
    AccessList allowed;
    FactsCache facts;
};

namespace {

// The library's accept policy: a client not allowed is closed before it is read.
MHD_Result Allowed(void* cls, const sockaddr* address, socklen_t length)
{
    const auto* server = static_cast<const StatusServer*>(cls);
    std::optional<sock::Address> client = sock::FromSockaddr(address, length);
    return client && server->allowed.Allows(sock::Unmapped(*client)) ? MHD_YES : MHD_NO;
}

// The library's request handler: the answer to the request, queued on its first call (a body a
// client sends with a refused method is not read).
MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*, const char*,
                  size_t*, void**)
{
    auto* server = static_cast<StatusServer*>(cls);
    struct {
        unsigned code = MHD_HTTP_OK;
        const char* type = "text/plain; charset=utf-8";
        std::string body;
    } reply;
    switch (StatusRoute(method, url)) {
    case StatusResource::Page:
        reply.type = "text/html; charset=utf-8";
        reply.body = server->facts.Rendered(StatusPage);
        break;
    case StatusResource::Json:
        reply.type = "application/json";
        reply.body = server->facts.Rendered(StatusJson);
        break;
    case StatusResource::Metrics:
        reply.type = kMetricsContentType;
        reply.body = server->facts.Rendered([](const StatusFacts& facts) { return MetricsText(MetricsOf(facts)); });
        break;
    case StatusResource::NotFound:
        reply.code = MHD_HTTP_NOT_FOUND;
        reply.body = "Not found: this server shows /, /status.json and /metrics only.\n";
        break;
    case StatusResource::NotAllowed:
        reply.code = MHD_HTTP_METHOD_NOT_ALLOWED;
        reply.body = "Method not allowed: this server answers GET and HEAD only.\n";
        break;
    }
    MHD_Response* response =
        MHD_create_response_from_buffer(reply.body.size(), reply.body.data(), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.type);
    for (const auto& [name, value] : kHeaders)
        MHD_add_response_header(response, name, value);
    if (reply.code == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, kAllowedMethods);
    const MHD_Result queued = MHD_queue_response(connection, reply.code, response);
    MHD_destroy_response(response);
    return queued;
}

}  // namespace

StatusResource StatusRoute(std::string_view method, std::string_view path)
{
    if (std::find(std::begin(kMethods), std::end(kMethods), method) == std::end(kMethods))
        return StatusResource::NotAllowed;
    for (const Path& served : kPaths)
        if (served.path == path)
            return served.resource;
    return StatusResource::NotFound;
}

StatusHttp::StatusHttp(int listening, const ServerSettings& settings, bool workersShared)
    : server_(new StatusServer {StatusAccess(settings), FactsCache(workersShared, settings.workers)})
{
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | (listening < 0 ? MHD_USE_NO_LISTEN_SOCKET : 0);
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_CONNECTION_LIMIT, kStatusConnections, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, kStatusConnectionsPerAddress, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, kStatusIdleSeconds, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kStatusRequestMemory), nullptr},
        {MHD_OPTION_THREAD_POOL_SIZE, kStatusThreads, nullptr},
    };
    if (listening >= 0)
        options.push_back({MHD_OPTION_LISTEN_SOCKET, listening, nullptr});
    options.push_back({MHD_OPTION_END, 0, nullptr});
    daemon_ = MHD_start_daemon(flags, 0, Allowed, server_.get(), Answer, server_.get(), MHD_OPTION_ARRAY, options.data(),
                               MHD_OPTION_END);
}

StatusHttp::~StatusHttp()
{
    if (daemon_ != nullptr)
        MHD_stop_daemon(daemon_);
}

bool StatusHttp::AddConnection(int fd, const sockaddr* peer, socklen_t length)
{
    return daemon_ != nullptr && MHD_add_connection(daemon_, fd, peer, length) == MHD_YES;
}

int ServeStatus(int listening, const ServerSettings& settings, bool workersShared)
{
    const PrivilegeDrop drop = DropPrivilege(SpoolDirectory());
    if (!drop.done) {
        vant_log(LogPriority::Error, "vant: the status page is not served: privilege could not be given up (%s)\n",
                 drop.error.c_str());
        return 1;
    }
    StatusHttp http(listening, settings, workersShared);
    if (!http.Started()) {
        vant_log(LogPriority::Error, "vant: the status page is not served: its HTTP server did not start\n");
        return 1;
    }
    const std::optional<sock::Address> address = listening >= 0 ? sock::LocalAddress(listening) : std::nullopt;
    vant_printf("vant: status page on http://%s/ served as the user %s\n",
                address ? sock::AddressPortText(*address).c_str() : "?", drop.user.c_str());
    // A stop signal ends the wait (a child of the role Status ends at once with it).
    while (!StopRequested())
        WaitForReadable({}, 1000);
    return 0;
}
