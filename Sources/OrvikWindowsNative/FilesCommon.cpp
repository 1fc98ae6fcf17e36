// The parts of the file facility that are alike on both platforms, most of them served by std::filesystem.
#include "Files.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace Files {

TooLarge::TooLarge(const std::filesystem::path& path, uintmax_t limit)
    : Error("Could not read " + utf8FromPath(path) + ": it is larger than " + std::to_string(limit) +
            " bytes") {}

std::string read(const std::filesystem::path& path) {
    return read(path, std::numeric_limits<uintmax_t>::max());
}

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
    // A thread of its own, so that a job that never ends (a hung disk, a path that blocks) holds no other
    // owner's job behind it. Detached: the thread holds the state and the work, so a job whose owner gave
    // up on it ends on its own; one still running when the process ends is cut short, as after a kill.
    // Starting a thread costs far less than the synced write a job makes.
    try {
        std::thread([state = job.state_, work] { state->run(work); }).detach();
    } catch (const std::system_error&) {
        job.state_->run(work);
    }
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
