// A tiny server for load tests of the transport: GET of any path answers a short JSON record,
// like the service's version route. Drive it with wrk; SIGINT or SIGTERM stops it.
//   httpserver_bench [port] [io-threads] [worker-threads]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "server/httpserver.h"

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    ardvel::server::HttpServerOptions options;
    options.Host = "127.0.0.1";
    options.Port = argc > 1 ? std::atoi(argv[1]) : 8899;
    options.IoThreads = argc > 2 ? std::atoi(argv[2]) : 0;
    options.WorkerThreads = argc > 3 ? std::atoi(argv[3]) : 0;
    // The service's defaults: 4/5 and 11/10 of a 3 s request time limit.
    options.ReadTimeout = 2400ms;
    options.WriteTimeout = 3300ms;

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    ardvel::server::HttpServer server(options, [](ardvel::server::ResponseWriter& w,
                                                  ardvel::server::Request&) {
        w.Headers().Set("Content-Type", "application/json; charset=utf-8");
        (void)w.Write(R"({"version":"1.0.1","build_time":"2025-12-15T12:03:48Z","git_commit":"8b01b39"})");
    });
    if (auto listened = server.Listen(); !listened) {
        std::fprintf(stderr, "%s\n", listened.error().c_str());
        return 2;
    }
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        (void)server.Shutdown();
    });
    std::printf("serving on 127.0.0.1:%d\n", server.Port());
    std::fflush(stdout);
    auto served = server.Serve();
    stopper.join();
    return served ? 0 : 2;
}
