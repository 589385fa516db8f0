#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace tonmiro::exporting {

// How far an export has come. Written by the thread that exports, read by any thread (the
// progress display).
class ExportProgress {
public:
    void setTotal(std::int64_t total) {
        m_total.store(std::max<std::int64_t>(total, 0), std::memory_order_relaxed);
    }
    void setDone(std::int64_t done) { m_done.store(done, std::memory_order_relaxed); }

    // 0 to 1; 0 until a total is known.
    double fraction() const {
        const std::int64_t total = m_total.load(std::memory_order_relaxed);
        const std::int64_t done = m_done.load(std::memory_order_relaxed);
        return total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0) : 0.0;
    }

private:
    std::atomic<std::int64_t> m_total{0};
    std::atomic<std::int64_t> m_done{0};
};

} // namespace tonmiro::exporting
