// The parts of the file facility that std::filesystem serves alike on both platforms.
#include "Files.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace Files {

std::filesystem::path pathFromUtf8(std::string_view utf8) {
    std::u8string text(utf8.begin(), utf8.end());
    return std::filesystem::path(text);
}

std::string utf8FromPath(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

void createFolders(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) throw Error("Could not create the folder " + utf8FromPath(path) + ": " + error.message());
    if (!std::filesystem::is_directory(path, error))
        throw Error("Could not create the folder " + utf8FromPath(path) + ": a file has that name");
}

std::optional<std::filesystem::path> atomicWriteTarget(const std::filesystem::path& fileName) {
    static constexpr std::string_view marker = ".tmp-";
    static constexpr size_t digits = 16;
    std::string name = utf8FromPath(fileName);
    if (name.size() <= marker.size() + digits) return std::nullopt;
    size_t at = name.size() - digits - marker.size();
    if (name.compare(at, marker.size(), marker) != 0) return std::nullopt;
    for (size_t i = at + marker.size(); i < name.size(); ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return std::nullopt;
    return pathFromUtf8(std::string_view(name).substr(0, at));
}

std::vector<std::filesystem::path> folderEntries(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::filesystem::path> names;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        names.push_back(entry->path().filename());
    if (error) throw Error("Could not list the folder " + utf8FromPath(folder) + ": " + error.message());
    return names;
}

void discardTemporary(const std::filesystem::path& temporary) noexcept {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
}

namespace {

// The file layer's own thread, started by the first job: it runs the jobs one after another in the order
// given. It lives as long as the process, never destroyed, as a job may still run when the process ends;
// a job still queued then is left undone (its owner waits for it before it ends, see SaveJob).
class Background {
public:
    // Queues `work`; false, having queued nothing, when the system has no thread to spare.
    static bool run(std::function<void()> work) { return the().queue(std::move(work)); }

private:
    static Background& the() {
        static Background* const background = new Background;
        return *background;
    }

    bool queue(std::function<void()> work) {
        std::lock_guard guard(lock_);
        if (!started_) {
            try {
                std::thread([this] { serve(); }).detach();
            } catch (const std::system_error&) {
                return false;
            }
            started_ = true;
        }
        work_.push_back(std::move(work));
        ready_.notify_one();
        return true;
    }

    [[noreturn]] void serve() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock guard(lock_);
                ready_.wait(guard, [this] { return !work_.empty(); });
                work = std::move(work_.front());
                work_.pop_front();
            }
            work();
        }
    }

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> work_;
    bool started_ = false;
};

} // namespace

// What a job shares with the thread that runs it.
struct SaveJob::State {
    std::mutex lock;
    std::condition_variable end;
    bool ended = false;
    std::optional<Error> failure;

    void run(const std::function<void()>& work) {
        std::optional<Error> failed;
        try {
            work();
        } catch (const Error& error) {
            failed = error;
        } catch (const std::exception& error) {
            failed = Error(error.what());
        }
        std::lock_guard guard(lock);
        ended = true;
        failure = std::move(failed);
        end.notify_all();
    }
};

SaveJob SaveJob::start(std::function<void()> work) {
    SaveJob job;
    job.state_ = std::make_shared<State>();
    if (!Background::run([state = job.state_, work] { state->run(work); })) job.state_->run(work);
    return job;
}

bool SaveJob::ended() const {
    if (!state_) return true;
    std::lock_guard guard(state_->lock);
    return state_->ended;
}

bool SaveJob::wait(double seconds) const {
    if (!state_) return true;
    std::unique_lock guard(state_->lock);
    return state_->end.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return state_->ended; });
}

std::optional<Error> SaveJob::take() {
    if (!state_) return std::nullopt;
    std::shared_ptr<State> state = std::exchange(state_, nullptr);
    std::unique_lock guard(state->lock);
    state->end.wait(guard, [&state] { return state->ended; });
    return std::move(state->failure);
}

void remove(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) throw Error("Could not remove " + utf8FromPath(path) + ": " + error.message());
}

} // namespace Files
