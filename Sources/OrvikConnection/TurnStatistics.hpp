// How long the host's main-loop turns work, for the load measurement alone: only the host variant of the
// benchmark build (OrvikConnectionMeasured) compiles it in, so the shipped host neither reads the variable
// nor writes these events. While ORVIK_TURN_STATISTICS is set, a turn whose work (its wait for a datagram
// left out) takes longer than the variable's seconds is written as "long-turn", and the longest turn and
// the number of turns as "turn-statistics" when the host stops.
#pragma once

#include "EventLog.hpp"
#include "SystemInfo.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>

class TurnStatistics {
public:
    void start() {
        std::optional<std::string> limit = SystemInfo::environment("ORVIK_TURN_STATISTICS");
        if (!limit) return;
        enabled_ = true;
        char* end = nullptr;
        longTurn_ = std::strtod(limit->c_str(), &end);
        if (end == limit->c_str() || !(longTurn_ >= 0)) longTurn_ = std::numeric_limits<double>::infinity();
    }

    // Measures the turn's wait for a datagram, which is taken out of the turn's work, while it lives.
    class Wait {
    public:
        Wait(TurnStatistics& statistics, const std::function<double()>& clock)
            : statistics_(statistics), clock_(clock), start_(statistics.enabled_ ? clock() : 0) {}
        ~Wait() {
            if (statistics_.enabled_) statistics_.wait_ = clock_() - start_;
        }
        Wait(const Wait&) = delete;
        Wait& operator=(const Wait&) = delete;

    private:
        TurnStatistics& statistics_;
        const std::function<double()>& clock_;
        double start_;
    };

    // A turn that began at `began` ends at `ended`.
    void turnEnded(double began, double ended) {
        if (!enabled_) return;
        const double work = ended - began - wait_;
        wait_ = 0;
        longestTurn_ = std::max(longestTurn_, work);
        ++turns_;
        if (work > longTurn_) log("long-turn", {{"seconds", work}});
    }

    void report() const {
        if (enabled_) log("turn-statistics", {{"longestTurn", longestTurn_}, {"turns", turns_}});
    }

private:
    bool enabled_ = false;
    double longTurn_ = 0;
    double longestTurn_ = 0;
    int64_t turns_ = 0;
    double wait_ = 0;
};
