#include "server/h2session.h"

namespace ardvel::server::detail {

struct H2Session::Impl {};

H2Session::H2Session(TlsStream&, const ConnectionEnv&, std::string,
                     std::function<void(std::chrono::nanoseconds)>)
    : impl_(std::make_unique<Impl>()) {}
H2Session::~H2Session() = default;
boost::asio::awaitable<void> H2Session::Run() { co_return; }
void H2Session::Shutdown() {}

}  // namespace ardvel::server::detail
