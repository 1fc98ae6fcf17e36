// The wish, made when an import starts with Auto Assign, to add the Cubase tracks and run Auto Assign
// once the tablet has taken the new banks into its workspace. Armed by the import command, told when the
// import ends, polled at every state publication; it holds no timer, the caller passes the time.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

class ImportMappingFollowup {
public:
    struct Pending {
        std::string project;
        std::string window;
        // The tablet workspace generation when the import ended; none while it runs.
        std::optional<uint64_t> generation;
        double deadline = std::numeric_limits<double>::infinity();
    };

    struct Decision {
        enum class Case { cancelled, waiting, run };
        Case value = Case::waiting;
        // The sentence for the user, for cancelled only.
        std::string text;
        friend bool operator==(const Decision&, const Decision&) = default;
    };

    // How long to wait for a fresh tablet workspace and capture after the import ended.
    static constexpr double waitSeconds = 10.0;

    void arm(std::string project, std::string window);
    void cancel() { pending_.reset(); }
    void completed(int64_t imported, uint64_t generation, double now);
    Decision poll(const std::optional<std::string>& project, const std::optional<std::string>& window,
                  uint64_t generation, bool captureReady, double now);

    const std::optional<Pending>& pending() const { return pending_; }

private:
    std::optional<Pending> pending_;
};
