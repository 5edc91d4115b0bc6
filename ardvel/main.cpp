// The entry point: signal handling first, then the command line, the configuration, the
// server, the route table, the start line and the serving loop.
#include <cstdio>
#include <string>
#include <vector>

#include "ardvel/cmdline.h"
#include "internal/config/config.h"
#include "internal/handler/routes.h"
#include "internal/svc/servicecontext.h"
#include "logging/logger.h"
#include "process/shutdown.h"
#include "server/restserver.h"
#include "settings/config.h"
#include "stats/cpu.h"

namespace {

// StopOnExit runs the server's stop whenever the entry point returns or unwinds.
class StopOnExit {
public:
    explicit StopOnExit(ardvel::server::RestServer& s) : server_(s) {}
    ~StopOnExit() { server_.Stop(); }
    StopOnExit(const StopOnExit&) = delete;
    StopOnExit& operator=(const StopOnExit&) = delete;

private:
    ardvel::server::RestServer& server_;
};

void writeStartLine(const ardvel::config::Config& c) {
    std::string line = "Starting server at " + c.Host + ":" + std::to_string(c.Port) + "...\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

int run(const std::string& configFile) {
    ardvel::config::Config c;
    ardvel::settings::MustLoadConfig(configFile, c);

    auto server = ardvel::server::RestServer::MustNew(c);
    ardvel::Result<void> started;
    {
        StopOnExit stop(*server);
        ardvel::svc::ServiceContext svcCtx(c);
        ardvel::handler::RegisterHandlers(*server, svcCtx);
        writeStartLine(c);
        started = server->Start();
        if (!started) ardvel::logging::Error(started.error());
    }
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ardvel::process::StartSignalHandling();
    // The CPU sampling and usage record run from process start, after the signal mask is set
    // so that their thread inherits it.
    ardvel::stats::StartProcessUsage();

    const std::string program = argc > 0 ? argv[0] : "ardvel";
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = ardvel::cmdline::Parse(program, args);
    if (parsed.Act == ardvel::cmdline::Parsed::Action::Exit) {
        std::fputs(parsed.Output.c_str(), stderr);
        return parsed.ExitStatus;
    }
    return run(parsed.ConfigFile);
}
