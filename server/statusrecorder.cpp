#include "server/statusrecorder.h"

namespace ardvel::server {

void StatusRecorder::WriteHeader(int status) {
    if (!wrote_) {
        wrote_ = true;
        status_ = status;
    }
    w_.WriteHeader(status);
}

Result<std::size_t> StatusRecorder::Write(std::string_view data) {
    wrote_ = true;  // a write without a status sends 200
    if (captureBody_) body_.append(data);
    return w_.Write(data);
}

}  // namespace ardvel::server
