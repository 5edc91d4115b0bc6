// StatusRecorder wraps a response so that a link learns the status the inner part wrote
// (200 when none was written) and, when asked, the body it wrote.
#pragma once

#include <string>

#include "server/http.h"

namespace ardvel::server {

class StatusRecorder final : public ResponseWriter {
public:
    explicit StatusRecorder(ResponseWriter& w, bool captureBody = false) : w_(w), captureBody_(captureBody) {}

    Header& Headers() override { return w_.Headers(); }
    void WriteHeader(int status) override;
    Result<std::size_t> Write(std::string_view data) override;

    int Status() const { return status_; }
    const std::string& Body() const { return body_; }

private:
    ResponseWriter& w_;
    bool captureBody_;
    bool wrote_ = false;
    int status_ = 200;
    std::string body_;
};

}  // namespace ardvel::server
