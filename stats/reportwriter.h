// The remote report writer: posts each request summary as JSON to the MetricsUrl address.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "stats/collector.h"

namespace ardvel::stats {

class RemoteWriter {
public:
    explicit RemoteWriter(std::string url, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Write posts the report; status 200 is success. Another status writes the
    // "write report failed" record and fails with "submit failed".
    Result<void> Write(const StatReport& r) const;

private:
    std::string url_;
    std::chrono::milliseconds limit_;
};

// SetReportWriter installs (or, with null, removes) the process-wide writer.
void SetReportWriter(std::shared_ptr<RemoteWriter> writer);
// WriteReport posts through the installed writer, if any; a failure becomes an error record.
// Posting and replacing the writer are serialized by one lock.
void WriteReport(const StatReport& r);

}  // namespace ardvel::stats
